#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct RegistryValue {
    std::string name;
    uint32_t type;
    std::string data;  // raw bytes; a string keeps its terminator, as the registry stores it
};

struct RegistryNode {
    std::string name;
    std::vector<RegistryValue> values;
    std::vector<std::unique_ptr<RegistryNode>> subkeys;
};

struct RegistryKey {
    std::vector<std::string> parts;  // root name first
};

namespace {
struct Store {
    std::mutex mutex;
    bool loaded = false;
    // Set when the file exists but could not be read or moved aside: saving would destroy it.
    bool save_blocked = false;
    std::string path;
    std::vector<std::unique_ptr<RegistryNode>> roots;
    // Reports wait here until the lock is released: the hook may show a message box whose message
    // loop calls back into the store.
    std::vector<std::string> pending_reports;
};
}  // namespace

static Store store;

static void print_report(const char* text) { std::fprintf(stderr, "Ambrelle: %s\n", text); }
static std::atomic<RegistryReportHook> report_hook{print_report};

void registry_set_report_hook(RegistryReportHook hook) { report_hook.store(hook ? hook : print_report); }

// Only with the store locked.
static void report(std::string text) { store.pending_reports.push_back(std::move(text)); }

namespace {
// Holds the store's lock and hands the reports made meanwhile to the hook once it is released.
class StoreLock {
public:
    StoreLock() : lock_(store.mutex) {}
    ~StoreLock() {
        std::vector<std::string> pending;
        pending.swap(store.pending_reports);
        lock_.unlock();
        for (const std::string& text : pending) report_hook.load()(text.c_str());
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};
}  // namespace

static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

static std::string default_path() {
    if (const char* explicit_path = std::getenv("AMBRELLE_REGISTRY"); explicit_path && *explicit_path)
        return explicit_path;
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home && *home ? home : ".") + "/.config";
    }
    return folder + "/ambrelle/registry.reg";
}

// ---- Text form ---------------------------------------------------------------------------------

// Length of the valid UTF-8 sequence starting at s[i] (overlong forms, surrogates and code points
// past U+10FFFF are not valid), or 0.
static size_t utf8_sequence(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t length;
    uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

static bool is_readable_text(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

static const char hex_digits[] = "0123456789abcdef";

// Names are always quoted; a byte that could not stay readable is written as \xHH.
static void append_quoted_name(std::string* out, std::string_view name) {
    out->push_back('"');
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = utf8_sequence(name, i);
        if (c == '\\' || c == '"') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            out->append("\\x");
            out->push_back(hex_digits[c >> 4]);
            out->push_back(hex_digits[c & 15]);
            ++i;
        } else {
            out->append(name.substr(i, n));
            i += n;
        }
    }
    out->push_back('"');
}

static void append_hex_bytes(std::string* out, std::string_view data) {
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (i) out->push_back(',');
        out->push_back(hex_digits[c >> 4]);
        out->push_back(hex_digits[c & 15]);
    }
}

static void append_value(std::string* out, const RegistryValue& value) {
    if (value.name.empty())
        out->push_back('@');
    else
        append_quoted_name(out, value.name);
    out->push_back('=');
    std::string_view data = value.data;
    if (value.type == registry_type_dword && data.size() == 4) {
        uint32_t number = 0;
        std::memcpy(&number, data.data(), 4);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(number));
        out->append(text);
    } else if (value.type == registry_type_string && !data.empty() && data.back() == '\0' &&
               data.find('\0') == data.size() - 1 && is_readable_text(data.substr(0, data.size() - 1))) {
        out->push_back('"');
        for (char c : data.substr(0, data.size() - 1)) {
            if (c == '\\' || c == '"') out->push_back('\\');
            out->push_back(c);
        }
        out->push_back('"');
    } else {
        if (value.type == registry_type_binary) {
            out->append("hex:");
        } else {
            char prefix[24];
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
            out->append(prefix);
        }
        append_hex_bytes(out, data);
    }
    out->push_back('\n');
}

static void append_node(std::string* out, const RegistryNode& node, const std::string& path,
                        bool is_root) {
    // A key with values, or with nothing below it, needs its own section; the others exist
    // because their subkeys' sections name them.
    if ((!node.values.empty() || node.subkeys.empty()) && !(is_root && node.values.empty())) {
        out->append("[").append(path).append("]\n");
        for (const RegistryValue& value : node.values) append_value(out, value);
        out->push_back('\n');
    }
    for (const auto& child : node.subkeys) append_node(out, *child, path + "\\" + child->name, false);
}

static std::string serialize(const std::vector<std::unique_ptr<RegistryNode>>& roots) {
    std::string out = "REGEDIT4\n\n";
    for (const auto& root : roots) append_node(&out, *root, root->name, true);
    return out;
}

// ---- Tree -------------------------------------------------------------------------------------

static RegistryNode* find_child(std::vector<std::unique_ptr<RegistryNode>>& list, std::string_view name) {
    for (auto& node : list)
        if (same_name(node->name, name)) return node.get();
    return nullptr;
}

static RegistryNode* child_or_new(std::vector<std::unique_ptr<RegistryNode>>& list, std::string_view name) {
    if (RegistryNode* node = find_child(list, name)) return node;
    list.push_back(std::make_unique<RegistryNode>());
    list.back()->name = std::string(name);
    return list.back().get();
}

static RegistryNode* resolve(const std::vector<std::string>& parts, bool create) {
    if (parts.empty()) return nullptr;
    RegistryNode* node = create ? child_or_new(store.roots, parts[0]) : find_child(store.roots, parts[0]);
    for (size_t i = 1; node && i < parts.size(); ++i)
        node = create ? child_or_new(node->subkeys, parts[i]) : find_child(node->subkeys, parts[i]);
    return node;
}

static RegistryValue* find_value(RegistryNode* node, std::string_view name) {
    for (RegistryValue& value : node->values)
        if (same_name(value.name, name)) return &value;
    return nullptr;
}

static bool split_path(std::string_view path, std::vector<std::string>* parts) {
    while (true) {
        size_t end = path.find('\\');
        std::string_view part = path.substr(0, end);
        if (part.empty()) return false;
        // A key name is written bare inside [ ]: a control byte would break the file's lines.
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        parts->emplace_back(part);
        if (end == std::string_view::npos) return true;
        path = path.substr(end + 1);
    }
}

// ---- Reading the file -------------------------------------------------------------------------

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = fold(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a quoted text starting at line[*i] == '"'; `names` allows the \xHH escape.
static bool parse_quoted(std::string_view line, size_t* i, bool names, std::string* out) {
    ++*i;
    while (*i < line.size()) {
        char c = line[(*i)++];
        if (c == '"') return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (*i >= line.size()) return false;
        char escaped = line[(*i)++];
        if (escaped == '\\' || escaped == '"') {
            out->push_back(escaped);
        } else if (names && escaped == 'x' && *i + 1 < line.size() && hex_value(line[*i]) >= 0 &&
                   hex_value(line[*i + 1]) >= 0) {
            out->push_back(static_cast<char>(hex_value(line[*i]) * 16 + hex_value(line[*i + 1])));
            *i += 2;
        } else {
            return false;
        }
    }
    return false;
}

static bool parse_hex_bytes(std::string_view text, std::string* out) {
    size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skip_space();
    if (i == text.size()) return true;
    while (true) {
        skip_space();
        if (i + 1 >= text.size() || hex_value(text[i]) < 0 || hex_value(text[i + 1]) < 0) return false;
        out->push_back(static_cast<char>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
        i += 2;
        skip_space();
        if (i == text.size()) return true;
        if (text[i++] != ',') return false;
    }
}

static bool parse_value_data(std::string_view data, RegistryValue* value) {
    if (!data.empty() && data[0] == '"') {
        size_t i = 0;
        std::string text;
        if (!parse_quoted(data, &i, false, &text)) return false;
        if (data.substr(i).find_first_not_of(" \t") != std::string_view::npos) return false;
        value->type = registry_type_string;
        value->data = text;
        value->data.push_back('\0');
        return true;
    }
    if (data.starts_with("dword:")) {
        std::string_view digits = data.substr(6);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t number = 0;
        for (char c : digits) {
            if (hex_value(c) < 0) return false;
            number = number * 16 + static_cast<uint32_t>(hex_value(c));
        }
        value->type = registry_type_dword;
        value->data.assign(reinterpret_cast<const char*>(&number), 4);
        return true;
    }
    if (data.starts_with("hex:")) {
        value->type = registry_type_binary;
        return parse_hex_bytes(data.substr(4), &value->data);
    }
    if (data.starts_with("hex(")) {
        size_t close = data.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        uint32_t type = 0;
        for (char c : data.substr(4, close - 4)) {
            if (hex_value(c) < 0) return false;
            type = type * 16 + static_cast<uint32_t>(hex_value(c));
        }
        value->type = type;
        return parse_hex_bytes(data.substr(close + 2), &value->data);
    }
    return false;
}

// Parses the whole text into `roots`; on failure says which line and why.
static bool parse_store(std::string_view text, std::vector<std::unique_ptr<RegistryNode>>* roots,
                        std::string* error) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text = text.substr(end + 1);
    }
    size_t n = 0;
    auto fail = [&](const char* why) {
        *error = "line " + std::to_string(n + 1) + ": " + why;
        return false;
    };
    while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string_view::npos) ++n;
    if (n == lines.size() || lines[n] != "REGEDIT4") return fail("the file does not begin with REGEDIT4");
    RegistryNode* current = nullptr;
    for (++n; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == ';') continue;
        line = line.substr(first);
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            if (close == std::string_view::npos || line.substr(close + 1).find_first_not_of(" \t") !=
                                                       std::string_view::npos)
                return fail("a key line has no closing ]");
            std::vector<std::string> parts;
            if (!split_path(line.substr(1, close - 1), &parts)) return fail("a key name has an empty part");
            current = child_or_new(*roots, parts[0]);
            for (size_t i = 1; i < parts.size(); ++i) current = child_or_new(current->subkeys, parts[i]);
            continue;
        }
        if (!current) return fail("a value comes before any key");
        RegistryValue value{};
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] == '"') {
            if (!parse_quoted(line, &i, true, &value.name)) return fail("a value name is not closed");
        } else {
            return fail("the line is neither a key nor a value");
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') return fail("a value name is not followed by =");
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string data(line.substr(i));
        // Long hex data may continue on the next lines after a trailing backslash.
        if (data.starts_with("hex")) {
            while (!data.empty() && data.back() == '\\' && n + 1 < lines.size()) {
                data.pop_back();
                std::string_view next = lines[++n];
                size_t start = next.find_first_not_of(" \t");
                data.append(start == std::string_view::npos ? std::string_view{} : next.substr(start));
            }
        }
        if (!parse_value_data(data, &value)) return fail("the value's data cannot be read");
        if (RegistryValue* existing = find_value(current, value.name)) {
            *existing = std::move(value);
        } else {
            current->values.push_back(std::move(value));
        }
    }
    return true;
}

static std::string utc_stamp() {
    time_t now = std::time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Moves an unreadable file out of the way under a name that is not taken yet.
static bool keep_aside(const std::string& path, std::string* kept_as) {
    std::string base = path + ".corrupt-" + utc_stamp();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        struct stat status;
        if (lstat(candidate.c_str(), &status) == 0) continue;
        // link + unlink never replaces an existing file, unlike rename.
        if (link(path.c_str(), candidate.c_str()) == 0) {
            unlink(path.c_str());
            *kept_as = candidate;
            return true;
        }
        if (errno == EEXIST) continue;
        if (rename(path.c_str(), candidate.c_str()) == 0) {
            *kept_as = candidate;
            return true;
        }
        return false;
    }
    return false;
}

static bool read_whole_file(const std::string& path, std::string* text, int* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    char buffer[65536];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

static void ensure_loaded() {
    if (store.loaded) return;
    store.loaded = true;
    store.save_blocked = false;
    store.roots.clear();
    if (store.path.empty()) store.path = default_path();
    std::string text;
    int error = 0;
    if (!read_whole_file(store.path, &text, &error)) {
        if (error == ENOENT) return;
        store.save_blocked = true;
        report("The settings file " + store.path + " cannot be read (" + std::strerror(error) +
               "). The program starts with default settings and will not write over that file.");
        return;
    }
    std::string why;
    std::vector<std::unique_ptr<RegistryNode>> roots;
    if (parse_store(text, &roots, &why)) {
        store.roots = std::move(roots);
        return;
    }
    std::string kept_as;
    if (keep_aside(store.path, &kept_as)) {
        report("The settings file " + store.path + " cannot be read (" + why + "). It was kept as " +
               kept_as + " and the program starts with default settings.");
        return;
    }
    store.save_blocked = true;
    report("The settings file " + store.path + " cannot be read (" + why +
           ") and could not be moved aside. The program starts with default settings and will not "
           "write over that file.");
}

// ---- Saving -----------------------------------------------------------------------------------

static bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

static void make_folders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (!part.empty()) mkdir(part.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

static bool save_file(const std::string& path, const std::string& text, std::string* why) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    make_folders(folder);
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    bool written = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    if (!written) *why = std::strerror(errno);
    if (close(fd) != 0 && written) {
        written = false;
        *why = std::strerror(errno);
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        if (written) *why = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is on disk only once the folder is.
    int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return true;
}

RegistryStatus registry_save() {
    std::string text, path;
    {
        StoreLock lock;
        ensure_loaded();
        path = store.path;
        if (store.save_blocked) {
            report("The settings were not saved, so that the unreadable file " + path +
                   " is not written over.");
            return RegistryStatus::failed;
        }
        text = serialize(store.roots);
    }
    // Writing outside the lock keeps readers of the store free during the disk flushes; a second
    // save at the same time writes its own temporary file and the last rename wins whole.
    std::string why;
    if (save_file(path, text, &why)) return RegistryStatus::ok;
    std::string message = "The settings could not be saved to " + path + " (" + why + ").";
    report_hook.load()(message.c_str());
    return RegistryStatus::failed;
}

void registry_set_file_path(const char* path) {
    StoreLock lock;
    store.path = path ? path : "";
    store.loaded = false;
    store.save_blocked = false;
    store.roots.clear();
}

const char* registry_file_path() {
    StoreLock lock;
    if (store.path.empty()) store.path = default_path();
    return store.path.c_str();
}

// ---- Keys and values --------------------------------------------------------------------------

static RegistryKey* open_key(const char* root, const char* path, bool create) {
    if (!root || !*root || !path) return nullptr;
    auto* key = new RegistryKey;
    key->parts.emplace_back(root);
    if (*path && !split_path(path, &key->parts)) {
        delete key;
        return nullptr;
    }
    StoreLock lock;
    ensure_loaded();
    if (!resolve(key->parts, create)) {
        delete key;
        return nullptr;
    }
    return key;
}

RegistryKey* registry_open_key(const char* root, const char* path) { return open_key(root, path, false); }
RegistryKey* registry_create_key(const char* root, const char* path) { return open_key(root, path, true); }

RegistryKey* registry_open_subkey(RegistryKey* key, const char* name, bool create) {
    if (!key || !name || !*name) return nullptr;
    auto* sub = new RegistryKey{key->parts};
    if (!split_path(name, &sub->parts)) {
        delete sub;
        return nullptr;
    }
    StoreLock lock;
    ensure_loaded();
    // Creating below a key that was deleted meanwhile would bring it back: refuse.
    if (!resolve(key->parts, false) || !resolve(sub->parts, create)) {
        delete sub;
        return nullptr;
    }
    return sub;
}

void registry_close_key(RegistryKey* key) { delete key; }

// Runs `act` on the key's node with the store locked and loaded; `failed` when the key is gone.
template <typename Act>
static RegistryStatus with_node(RegistryKey* key, Act act) {
    if (!key) return RegistryStatus::failed;
    StoreLock lock;
    ensure_loaded();
    RegistryNode* node = resolve(key->parts, false);
    return node ? act(node) : RegistryStatus::failed;
}

RegistryStatus registry_query_dword(RegistryKey* key, const char* name, uint32_t* value) {
    if (!key || !name) return RegistryStatus::not_found;
    return with_node(key, [&](RegistryNode* node) {
        RegistryValue* found = find_value(node, name);
        if (!found) return RegistryStatus::not_found;
        if (found->type != registry_type_dword || found->data.size() != 4) return RegistryStatus::wrong_type;
        std::memcpy(value, found->data.data(), 4);
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_query_string(RegistryKey* key, const char* name, char* buffer, size_t capacity) {
    if (!key || !name) return RegistryStatus::not_found;
    return with_node(key, [&](RegistryNode* node) {
        RegistryValue* found = find_value(node, name);
        if (!found) return RegistryStatus::not_found;
        if (found->type != registry_type_string) return RegistryStatus::wrong_type;
        std::string_view text = found->data;
        if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        if (text.size() + 1 > capacity) return RegistryStatus::more_data;
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_set_value(RegistryKey* key, const char* name, uint32_t type, const void* data,
                                  size_t size) {
    if (!name || (!data && size)) return RegistryStatus::failed;
    return with_node(key, [&](RegistryNode* node) {
        RegistryValue* value = find_value(node, name);
        if (!value) {
            node->values.push_back(RegistryValue{name, type, {}});
            value = &node->values.back();
        }
        value->type = type;
        value->data.assign(static_cast<const char*>(data), size);
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_set_dword(RegistryKey* key, const char* name, uint32_t value) {
    return registry_set_value(key, name, registry_type_dword, &value, 4);
}

RegistryStatus registry_set_string(RegistryKey* key, const char* name, const char* text) {
    if (!text) return RegistryStatus::failed;
    return registry_set_value(key, name, registry_type_string, text, std::strlen(text) + 1);
}

RegistryStatus registry_enum_value(RegistryKey* key, size_t index, char* name, size_t name_capacity,
                                   uint32_t* type, void* data, size_t* data_size) {
    return with_node(key, [&](RegistryNode* node) {
        if (index >= node->values.size()) return RegistryStatus::not_found;
        const RegistryValue& value = node->values[index];
        if (value.name.size() + 1 > name_capacity || value.data.size() > *data_size)
            return RegistryStatus::more_data;
        std::memcpy(name, value.name.c_str(), value.name.size() + 1);
        if (type) *type = value.type;
        if (!value.data.empty()) std::memcpy(data, value.data.data(), value.data.size());
        *data_size = value.data.size();
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_enum_subkey(RegistryKey* key, size_t index, char* name, size_t name_capacity) {
    return with_node(key, [&](RegistryNode* node) {
        if (index >= node->subkeys.size()) return RegistryStatus::not_found;
        const std::string& sub = node->subkeys[index]->name;
        if (sub.size() + 1 > name_capacity) return RegistryStatus::more_data;
        std::memcpy(name, sub.c_str(), sub.size() + 1);
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_delete_value(RegistryKey* key, const char* name) {
    if (!name) return RegistryStatus::failed;
    return with_node(key, [&](RegistryNode* node) {
        for (auto it = node->values.begin(); it != node->values.end(); ++it) {
            if (same_name(it->name, name)) {
                node->values.erase(it);
                return RegistryStatus::ok;
            }
        }
        return RegistryStatus::not_found;
    });
}

RegistryStatus registry_delete_all_values(RegistryKey* key) {
    return with_node(key, [&](RegistryNode* node) {
        node->values.clear();
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_delete_subkey(RegistryKey* key, const char* name) {
    if (!name) return RegistryStatus::failed;
    return with_node(key, [&](RegistryNode* node) {
        for (auto it = node->subkeys.begin(); it != node->subkeys.end(); ++it) {
            if (!same_name((*it)->name, name)) continue;
            if (!(*it)->subkeys.empty()) return RegistryStatus::failed;
            node->subkeys.erase(it);
            return RegistryStatus::ok;
        }
        return RegistryStatus::not_found;
    });
}
