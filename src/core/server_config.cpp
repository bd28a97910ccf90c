#include "core/server_config.h"

#include "platform/ascii_case.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/link_state.h"
#include "platform/registry_store.h"

ServerConfig server_config;
RequestArena config_arena = nullptr;
bool settings_save_disabled = false;

// ---- The table of settings --------------------------------------------------------------------

enum class SettingKind {
    number,
    version,  // written with a fixed value, never loaded into the record
    text,
};

struct SettingRow {
    const char* name;
    SettingKind kind;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t fallback;  // default of a number; the value written for a version
    size_t offset;
    size_t capacity;  // texts: bytes including the terminator
    const char* text_fallback = "";  // default of a text
    // A setting added after settings files were first written: what a file that lacks it (one
    // written before) gets, so that such a site keeps behaving as it did. New files get the default.
    bool added_later = false;
    uint32_t earlier = 0;
    const char* earlier_text = "";
};

constexpr uint32_t any_value = 0xFFFFFFFFu;

#define NUMBER(field, minimum, maximum, fallback) \
    SettingRow{#field, SettingKind::number, minimum, maximum, fallback, offsetof(ServerConfig, field), 0}
#define TEXT(field) \
    SettingRow{#field, SettingKind::text, 0, 0, 0, offsetof(ServerConfig, field), sizeof(ServerConfig::field)}
#define NUMBER_ADDED(field, minimum, maximum, fallback, earlier)                                              \
    SettingRow{#field, SettingKind::number, minimum, maximum, fallback, offsetof(ServerConfig, field), 0, "", \
               true, earlier}
#define TEXT_ADDED(field, fallback, earlier)                                                                   \
    SettingRow{#field, SettingKind::text, 0, 0, 0, offsetof(ServerConfig, field), sizeof(ServerConfig::field), \
               fallback, true, 0, earlier}

// Load and save walk this table in order: numbers as stored, then texts.
static constexpr SettingRow setting_rows[] = {
    NUMBER(CheckinAtStartup, 0, 1, 0),
    NUMBER(CheckinAtWSStart, 0, 1, 0),
    NUMBER(CheckinAtConnect, 0, 1, 0),
    NUMBER(CheckoutAtExit, 0, 1, 0),
    NUMBER(CheckoutAtWSStop, 0, 1, 0),
    NUMBER(StartServerAtStartup, 0, 1, 1),
    NUMBER(StartServerAtConnect, 0, 1, 0),
    NUMBER(WSPort, 1, 65535, 80),
    NUMBER(NumWSThreads, 1, 100, 10),
    NUMBER(WSQueueDepth, 1, 30, 20),
    NUMBER(AllowCGI, 0, 1, 0),
    NUMBER(CGITimeoutValue, 1, 120, 30),
    NUMBER(RestrictAllAccess, 0, 1, 0),
    NUMBER(LogRequests, 0, 1, 0),
    NUMBER(LogOnlyPages, 0, 1, 0),
    NUMBER(AddReferer, 0, 1, 0),
    NUMBER(AddUserAgent, 0, 1, 0),
    NUMBER(DoRDNS, 0, 1, 0),
    NUMBER(LogBuiltInPages, 0, 1, 0),
    NUMBER(AllowRemoteUsers, 0, 1, 1),
    NUMBER(CheckPassword, 0, 1, 0),
    NUMBER(CheckPasswordPerPage, 0, 1, 0),
    NUMBER(AllowDirListings, 0, 1, 1),
    SettingRow{"MajorVersion", SettingKind::version, 0, 0, major_version, 0, 0},
    SettingRow{"MinorVersion", SettingKind::version, 0, 0, minor_version, 0, 0},
    NUMBER(LastCheckedMajorVersion, 0, 1000, 1),
    NUMBER(LastCheckedMinorVersion, 0, 1000, 5),
    NUMBER(AskBeforeClosing, 0, 1, 1),
    NUMBER(BeepOnPageRequest, 0, 1, 0),
    NUMBER(CheckedInAtExit, 0, 1, 0),
    NUMBER(LastInfoChecksum, 0, any_value, 0),
    NUMBER(LastAlertChecksum, 0, any_value, 0),
    NUMBER(DirectConnection, 0, 1, 0),
    NUMBER(ViewLevel, 1, 2, 1),
    NUMBER(TotalHits, 0, any_value, 0),
    NUMBER(PageHits, 0, any_value, 0),
    NUMBER(BytesSent, 0, any_value, 0),
    NUMBER(HeaderTimeout, 0, 3600, 30),
    NUMBER(ServicePort, 1, 65535, 80),
    NUMBER(SendTimeout, 1, 3600, 60),
    NUMBER(CombinedLogFormat, 0, 1, 0),
    NUMBER(LinkRenewMinutes, 0, 1440, 60),
    NUMBER_ADDED(ServeHiddenFiles, 0, 1, 0, 1),
    NUMBER(MapRouterPort, 0, 2, 1),
    TEXT(FileNotFoundFile),
    TEXT(UnauthorizedFile),
    TEXT(Membername),
    TEXT(Password),
    TEXT(DocRoot),
    TEXT(CGIBin),
    TEXT(CGIBinSubFolder),
    TEXT(ServerName),
    TEXT(LogFilename),
    TEXT(InstallationFolder),
    TEXT(LastRequestDate),
    TEXT(BrowserExecutable),
    TEXT(ServiceHost),
    TEXT(ServiceDomain),
    TEXT(PublicURLPrefix),
    TEXT_ADDED(DefaultCharset, "utf-8", ""),
    // Settings of the command line's own.
    TEXT(ListenAddress),
    // HTTPS beside HTTP. SecurePort 443 falls back to 8443 where the program may not bind it.
    NUMBER_ADDED(ServeSecure, 0, 1, 0, 0),
    NUMBER_ADDED(SecurePort, 1, 65535, 443, 443),
    TEXT_ADDED(CertificateFile, "", ""),
    TEXT_ADDED(CertificateKeyFile, "", ""),
    TEXT_ADDED(AcmeDirectory, "", ""),
    TEXT_ADDED(AcmeIdentifier, "", ""),
    TEXT_ADDED(AcmeTrustedRoot, "", ""),
    NUMBER_ADDED(AcmeTlsAlpn, 0, 1, 0, 0),
};

#undef NUMBER
#undef TEXT
#undef NUMBER_ADDED
#undef TEXT_ADDED

static_assert(sizeof(ServerConfig::Membername) == 21 && sizeof(ServerConfig::Password) == 16 &&
              sizeof(ServerConfig::ServerName) == 51 && sizeof(ServerConfig::LastRequestDate) == 26);

struct ListRow {
    PairList ServerConfig::*list;
    const char* subkey_path;
};

static constexpr ListRow list_rows[] = {
    {&ServerConfig::MimeTypes, "Software\\Ambrelle\\WebServer\\MimeTypes"},
    {&ServerConfig::Users, "Software\\Ambrelle\\WebServer\\Users"},
    {&ServerConfig::CGIExtensions, "Software\\Ambrelle\\WebServer\\CGIExtensions"},
    {&ServerConfig::RestrictedURIs, "Software\\Ambrelle\\WebServer\\RestrictedURIs"},
    {&ServerConfig::VirtualFolders, "Software\\Ambrelle\\WebServer\\VirtualFolders"},
};

static uint32_t* number_field(ServerConfig* config, const SettingRow& row) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(config) + row.offset);
}

static char* text_field(ServerConfig* config, const SettingRow& row) {
    return reinterpret_cast<char*>(config) + row.offset;
}

bool setting_field_at(ServerConfig* config, size_t index, SettingField* field) {
    size_t seen = 0;
    for (const SettingRow& row : setting_rows) {
        if (row.kind == SettingKind::version) continue;
        if (seen++ != index) continue;
        bool text = row.kind == SettingKind::text;
        *field = SettingField{row.name, text ? nullptr : number_field(config, row), text ? text_field(config, row) : nullptr,
                              row.capacity, row.minimum, row.maximum, row.fallback};
        return true;
    }
    return false;
}

bool find_setting_field(ServerConfig* config, const char* name, SettingField* field) {
    for (size_t i = 0; setting_field_at(config, i, field); ++i)
        if (ascii_equals_ignoring_case(field->name, name)) return true;
    return false;
}

PairList* find_setting_list(ServerConfig* config, const char* name, const char** stored_name) {
    for (const ListRow& row : list_rows) {
        const char* list_name = std::strrchr(row.subkey_path, '\\') + 1;
        if (!ascii_equals_ignoring_case(list_name, name)) continue;
        if (stored_name) *stored_name = list_name;
        return &(config->*row.list);
    }
    return nullptr;
}

// ---- Publication ------------------------------------------------------------------------------

namespace {
// A published record together with the arena that holds its lists' nodes and texts.
struct ConfigSnapshot {
    ServerConfig config{};
    RequestArena arena = nullptr;
    ConfigSnapshot() = default;
    ConfigSnapshot(const ConfigSnapshot&) = delete;
    ConfigSnapshot& operator=(const ConfigSnapshot&) = delete;
    ~ConfigSnapshot() { arena_destroy(arena); }
};
}  // namespace

static std::mutex published_mutex;
static std::shared_ptr<const ConfigSnapshot> published;

// Copies a list into `arena`, keeping its order.
static PairList copy_list(RequestArena* arena, PairList source) {
    std::vector<const PairNode*> nodes;
    for (const PairNode* node = source; node; node = node->next) nodes.push_back(node);
    PairList copy = nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) pair_list_add(arena, &copy, (*it)->key, (*it)->value);
    return copy;
}

static std::shared_ptr<const ConfigSnapshot> make_snapshot(const ServerConfig& source) {
    auto snapshot = std::make_shared<ConfigSnapshot>();
    snapshot->config = source;
    for (const ListRow& row : list_rows)
        snapshot->config.*row.list = copy_list(&snapshot->arena, source.*row.list);
    return snapshot;
}

void publish_config() {
    std::shared_ptr<const ConfigSnapshot> fresh = make_snapshot(server_config);
    std::shared_ptr<const ConfigSnapshot> retired;
    {
        std::lock_guard lock(published_mutex);
        retired = std::move(published);
        published = std::move(fresh);
    }
    // `retired` is released here, outside the lock; requests still holding it keep it alive.
}

static void copy_text(char* field, size_t capacity, const char* text) {
    size_t length = std::strlen(text);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

static std::shared_ptr<const ConfigSnapshot> default_snapshot() {
    ServerConfig defaults{};
    for (const SettingRow& row : setting_rows) {
        if (row.kind == SettingKind::number) *number_field(&defaults, row) = row.fallback;
        else if (row.kind == SettingKind::text) copy_text(text_field(&defaults, row), row.capacity, row.text_fallback);
    }
    return make_snapshot(defaults);
}

std::shared_ptr<const ServerConfig> current_config() {
    std::shared_ptr<const ConfigSnapshot> snapshot;
    {
        std::lock_guard lock(published_mutex);
        if (!published) published = default_snapshot();
        snapshot = published;
    }
    return std::shared_ptr<const ServerConfig>(snapshot, &snapshot->config);
}

// ---- Single settings --------------------------------------------------------------------------

uint32_t read_dword_setting(RegistryKey* key, const char* name, uint32_t minimum, uint32_t maximum,
                            uint32_t fallback) {
    if (!key) return fallback;
    uint32_t value = fallback;
    if (registry_query_dword(key, name, &value) != RegistryStatus::ok) return fallback;
    if (value < minimum || value > maximum) return fallback;
    return value;
}

void read_string_setting(RegistryKey* key, const char* name, char* field, size_t capacity) {
    if (!key) {
        if (capacity) field[0] = '\0';
        return;
    }
    // A missing value, one of another type or one too long for the field leaves the field as it was.
    registry_query_string(key, name, field, capacity);
}

void write_dword_setting(RegistryKey* key, const char* name, uint32_t value) {
    if (key) registry_set_dword(key, name, value);
}

void write_string_setting(RegistryKey* key, const char* name, const char* text) {
    if (key) registry_set_string(key, name, text ? text : "");
}

// ---- Lists ------------------------------------------------------------------------------------

void load_list(RequestArena* arena, PairList* list, const char* subkey_path) {
    RegistryKey* key = registry_open_key(registry_current_user, subkey_path);
    if (!key) return;
    for (size_t index = 0;; ++index) {
        char name[100] = {};
        char data[101] = {};
        size_t size = 100;
        uint32_t type = 0;
        // A name or data too long for these capacities ends the list here: the rest is not loaded.
        if (registry_enum_value(key, index, name, sizeof name, &type, data, &size) != RegistryStatus::ok)
            break;
        data[size] = '\0';
        if (type != registry_type_string || name[0] == '\0' || data[0] == '\0') continue;
        pair_list_add(arena, list, name, data);
    }
    registry_close_key(key);
}

void save_list(PairList list, const char* subkey_path) {
    RegistryKey* key = registry_create_key(registry_current_user, subkey_path);
    if (!key) return;
    clear_registry_key(key);
    for (const PairNode* node = list; node; node = node->next) write_string_setting(key, node->key, node->value);
    registry_close_key(key);
}

void clear_registry_key(RegistryKey* key) {
    if (!key) return;
    char name[1024];
    // Always the first subkey: each one is gone before the next is looked at.
    while (registry_enum_subkey(key, 0, name, sizeof name) == RegistryStatus::ok) {
        RegistryKey* sub = registry_open_subkey(key, name, false);
        clear_registry_key(sub);
        registry_close_key(sub);
        if (registry_delete_subkey(key, name) != RegistryStatus::ok) break;
    }
    registry_delete_all_values(key);
}

// ---- Whole record -----------------------------------------------------------------------------

static void reset_lists() {
    for (const ListRow& row : list_rows) server_config.*row.list = nullptr;
    arena_destroy(config_arena);
    config_arena = nullptr;
}

// True when an existing settings key lacks a setting added later: the file was written before it.
static bool written_before(RegistryKey* key, const SettingRow& row) {
    uint32_t value;
    return key && row.added_later && registry_query_dword(key, row.name, &value) == RegistryStatus::not_found;
}

void load_settings(WindowPlacement* window) {
    // The record starts from nothing, so a second load reads the store as the first one did.
    reset_lists();
    server_config = ServerConfig{};
    RegistryKey* key = registry_open_key(registry_current_user, settings_key_path);
    for (const SettingRow& row : setting_rows) {
        bool earlier = written_before(key, row);
        if (row.kind == SettingKind::number) {
            *number_field(&server_config, row) =
                read_dword_setting(key, row.name, row.minimum, row.maximum, earlier ? row.earlier : row.fallback);
        } else if (row.kind == SettingKind::text) {
            char* field = text_field(&server_config, row);
            copy_text(field, row.capacity, earlier ? row.earlier_text : row.text_fallback);
            if (key) read_string_setting(key, row.name, field, row.capacity);
        }
    }
    uint32_t x = 0, y = 0;
    server_config.has_window_position = key && registry_query_dword(key, "WindowX", &x) == RegistryStatus::ok &&
                                        registry_query_dword(key, "WindowY", &y) == RegistryStatus::ok &&
                                        x <= 65535 && y <= 65535;
    if (server_config.has_window_position) {
        server_config.WindowX = x;
        server_config.WindowY = y;
    }
    if (window) {
        window->moved = false;
        uint32_t left = read_dword_setting(key, "WindowX", 0, 65535, static_cast<uint32_t>(window->left));
        uint32_t top = read_dword_setting(key, "WindowY", 0, 65535, static_cast<uint32_t>(window->top));
        int new_left = static_cast<int>(left);
        int new_top = static_cast<int>(top);
        // A position off the desktop (another screen layout, a smaller resolution) is not restored.
        if (new_left < window->desktop_right && new_top < window->desktop_bottom) {
            window->moved = new_left != window->left || new_top != window->top;
            window->left = new_left;
            window->top = new_top;
        }
    }
    registry_close_key(key);
    for (const ListRow& row : list_rows) load_list(&config_arena, &(server_config.*row.list), row.subkey_path);
    publish_config();
}

bool write_settings(const WindowPlacement* window) {
    if (settings_save_disabled) return false;
    RegistryKey* key = registry_create_key(registry_current_user, settings_key_path);
    if (!key) return false;
    {
        for (const SettingRow& row : setting_rows) {
            switch (row.kind) {
            case SettingKind::number: {
                uint32_t value = *number_field(&server_config, row);
                if (std::string_view(row.name) == "CheckedInAtExit") value = (is_linked() || value == 1) ? 1 : 0;
                write_dword_setting(key, row.name, value);
                break;
            }
            case SettingKind::version:
                write_dword_setting(key, row.name, row.fallback);
                break;
            case SettingKind::text:
                write_string_setting(key, row.name, text_field(&server_config, row));
                break;
            }
        }
        if (window) {
            write_dword_setting(key, "WindowX", static_cast<uint32_t>(window->left));
            write_dword_setting(key, "WindowY", static_cast<uint32_t>(window->top));
        }
        registry_close_key(key);
        for (const ListRow& row : list_rows) save_list(server_config.*row.list, row.subkey_path);
    }
    return registry_save() == RegistryStatus::ok;
}

void save_settings(const WindowPlacement* window) {
    if (settings_save_disabled) return;
    write_settings(window);
    // The lists die with their arena; the published snapshot keeps its own copies.
    reset_lists();
}

bool settings_exist() {
    // A damaged file is settings that could not be read, not their absence: a first run would set
    // up an open site in place of the protected one.
    if (registry_load_damaged(nullptr, 0)) return true;
    RegistryKey* key = registry_open_key(registry_current_user, settings_key_path);
    registry_close_key(key);
    return key != nullptr;
}

bool settings_older_than_current() {
    RegistryKey* key = registry_open_key(registry_current_user, settings_key_path);
    if (!key) return false;
    uint32_t major = read_dword_setting(key, "MajorVersion", 1, 100, 0);
    uint32_t minor = read_dword_setting(key, "MinorVersion", 0, 100, 0);
    registry_close_key(key);
    if (major == 0) return true;
    return major == static_cast<uint32_t>(major_version) && minor < static_cast<uint32_t>(minor_version);
}
