// The configuration record: every setting, counter and list of the program, and how worker threads
// read it safely while the user-interface thread changes it.
//
// `server_config` is the working record. Only the user-interface thread writes it (and the link
// thread its few link fields); workers never read it. After load_settings, and after every change
// that requests must see, the user-interface thread calls publish_config(), which deep-copies the
// record (texts and lists) into an immutable snapshot and swaps it in with one atomic store.
// A worker takes current_config() once per request and keeps that snapshot alive for the request,
// so it never sees a freed node or a half-written text. A retired snapshot is freed when the last
// request holding it ends.
#pragma once

#include <cstdint>
#include <memory>

#include "core/arena.h"

struct ServerConfig {
    // Numbers, in the order they are stored.
    uint32_t CheckinAtStartup;
    uint32_t CheckinAtWSStart;
    uint32_t CheckinAtConnect;
    uint32_t CheckoutAtExit;
    uint32_t CheckoutAtWSStop;
    uint32_t StartServerAtStartup;
    uint32_t StartServerAtConnect;
    uint32_t WSPort;
    uint32_t NumWSThreads;
    uint32_t WSQueueDepth;
    uint32_t AllowCGI;
    uint32_t CGITimeoutValue;
    uint32_t RestrictAllAccess;
    uint32_t LogRequests;
    uint32_t LogOnlyPages;
    uint32_t AddReferer;
    uint32_t AddUserAgent;
    uint32_t DoRDNS;
    uint32_t LogBuiltInPages;
    uint32_t AllowRemoteUsers;
    uint32_t CheckPassword;
    uint32_t CheckPasswordPerPage;
    uint32_t AllowDirListings;
    uint32_t LastCheckedMajorVersion;
    uint32_t LastCheckedMinorVersion;
    uint32_t AskBeforeClosing;
    uint32_t BeepOnPageRequest;
    uint32_t CheckedInAtExit;
    uint32_t LastInfoChecksum;
    uint32_t LastAlertChecksum;
    uint32_t DirectConnection;
    uint32_t ViewLevel;
    uint32_t TotalHits;
    uint32_t PageHits;
    uint32_t BytesSent;
    // Seconds a client may take to send its request line and headers (0: no limit).
    uint32_t HeaderTimeout;
    // TCP port of the directory service on ServiceHost.
    uint32_t ServicePort;
    // Seconds a body may go without any byte taken by the client before its connection is ended.
    uint32_t SendTimeout;
    // 1: access log lines in the combined format that log tools read (time zone included, referer
    // and user agent always); 0: the program's own line.
    uint32_t CombinedLogFormat;
    // Minutes after a successful link at which a linked computer links again, so that the service
    // keeps its registration and learns a changed address (0: never).
    uint32_t LinkRenewMinutes;
    // 1: names that begin with "." are served and listed like any other; 0: they are hidden (404),
    // apart from /.well-known/.
    uint32_t ServeHiddenFiles;
    // The server's port on the home router: 0 never asked for; 1 while linked to the directory
    // network; 2 whenever the server runs.
    uint32_t MapRouterPort;

    // Texts, with their capacities (terminator included).
    char FileNotFoundFile[260];
    char UnauthorizedFile[260];
    char Membername[21];
    char Password[16];
    char DocRoot[260];
    char CGIBin[260];
    char CGIBinSubFolder[260];
    char ServerName[51];
    char LogFilename[260];
    char InstallationFolder[260];
    char LastRequestDate[26];
    char BrowserExecutable[260];
    // The directory service: its host (empty: no service is set up, nothing is ever sent), its name
    // as messages show it (empty: the host), and the start of a member's public address (empty:
    // "http://" + host + "/"; the member name follows it).
    char ServiceHost[256];
    char ServiceDomain[256];
    char PublicURLPrefix[260];
    // The charset that text/* types of the MIME table are sent with ("utf-8"; empty: none).
    char DefaultCharset[41];
    // The one local address the server listens on (IPv4 or IPv6 text), empty for every address.
    char ListenAddress[64];
    // HTTPS: whether the secure listener runs, its port, and the user's certificate and key files
    // in PEM (empty: the certificate the program makes itself).
    uint32_t ServeSecure;
    uint32_t SecurePort;
    char CertificateFile[260];
    char CertificateKeyFile[260];
    // ACME: the service's directory URL (empty: none), the DNS name or public address to obtain a
    // certificate for, and a PEM root to trust for the service itself (empty: the system's).
    char AcmeDirectory[260];
    char AcmeIdentifier[256];
    char AcmeTrustedRoot[260];
    // 1: prove the name on the HTTPS port (TLS-ALPN-01) instead of the plain one (HTTP-01).
    uint32_t AcmeTlsAlpn;

    // Main window position; has_window_position is set when both were read from the store.
    uint32_t WindowX;
    uint32_t WindowY;
    bool has_window_position;

    // The five lists. In server_config they live in config_arena; in a snapshot, in its own arena.
    PairList MimeTypes;
    PairList Users;
    PairList CGIExtensions;
    PairList RestrictedURIs;
    PairList VirtualFolders;
};

extern ServerConfig server_config;
extern RequestArena config_arena;
extern bool settings_save_disabled;

// Copies server_config into a new immutable snapshot and makes it the current one.
void publish_config();
// The snapshot requests read; never null (an all-defaults record before the first publish).
std::shared_ptr<const ServerConfig> current_config();

// Opaque open key of the settings store (see platform/registry_store.h).
struct RegistryKey;

// Window placement for load_settings/save_settings: the caller's view of the main window.
struct WindowPlacement {
    int left, top;             // current position
    int desktop_right, desktop_bottom;
    bool moved;                // set by load_settings when it moved the window
};

// Reads every setting and list of the store into server_config (defaults for whatever is missing,
// out of range or of the wrong type), restores the window position when a window is given, and
// publishes the result. Starts from an empty record and an empty config_arena.
void load_settings(WindowPlacement* window);
// Writes every setting, the version, the window position (when given) and the lists, then writes
// the store's file. Does nothing when settings_save_disabled is set. Destroys config_arena: the
// lists of server_config are empty afterwards (published snapshots keep their own copies).
void save_settings(const WindowPlacement* window);
// What save_settings writes, written to the file at once, keeping the record and its lists as they
// are: a change made while the program runs survives a kill or a power cut. False when nothing
// could be written (saves disabled, or the store refused or failed, which it reports).
bool write_settings(const WindowPlacement* window);
// The stored number, or `fallback` when there is no key or value, the value is not a DWORD, or it
// lies outside minimum..maximum (unsigned; 0xFFFFFFFF as maximum means no upper bound).
uint32_t read_dword_setting(RegistryKey* key, const char* name, uint32_t minimum, uint32_t maximum,
                            uint32_t fallback);
// Copies the stored text into `field`. Without a key the field is made empty; a missing value, one
// of another type or one longer than capacity - 1 leaves the field as it was.
void read_string_setting(RegistryKey* key, const char* name, char* field, size_t capacity);
// Failures to write are ignored, as the settings store's callers expect.
void write_dword_setting(RegistryKey* key, const char* name, uint32_t value);
void write_string_setting(RegistryKey* key, const char* name, const char* text);
// Adds the string values of HKEY_CURRENT_USER\<subkey_path> to the list in enumeration order (so
// the list reads in reverse), skipping empty entries and stopping at the first whose name or data
// has more than 99 characters.
void load_list(RequestArena* arena, PairList* list, const char* subkey_path);
// Replaces the values of the subkey (created when missing) with the list's entries in list order.
void save_list(PairList list, const char* subkey_path);
// Deletes every subkey (each emptied first) and every value of the key.
void clear_registry_key(RegistryKey* key);
// True when the settings key exists, or when the settings file is there but damaged.
bool settings_exist();

// One setting of the stored table (the stored version aside), as it lives in `config`.
struct SettingField {
    const char* name;   // as stored
    uint32_t* number;   // null for a text
    char* text;         // null for a number
    size_t capacity;    // texts: bytes including the terminator
    uint32_t minimum;   // numbers: the range the settings store accepts
    uint32_t maximum;
    uint32_t fallback;  // numbers: the default
};
// The index-th setting in stored order; false past the last.
bool setting_field_at(ServerConfig* config, size_t index, SettingField* field);
// The setting of that name, letter case ignored; false for an unknown name.
bool find_setting_field(ServerConfig* config, const char* name, SettingField* field);
// The list of that name (MimeTypes, Users, CGIExtensions, RestrictedURIs, VirtualFolders; case
// ignored) and its stored name; null for another name.
PairList* find_setting_list(ServerConfig* config, const char* name, const char** stored_name);
// False without a settings key; true when its stored version is older than this program's, or
// unreadable (MajorVersion missing or outside 1..100).
bool settings_older_than_current();

// Root and key of the settings in the store.
inline constexpr const char* settings_key_path = "Software\\Ambrelle\\WebServer";

// Version of the program.
constexpr int major_version = 1;
constexpr int minor_version = 5;
