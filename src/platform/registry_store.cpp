#include "platform/registry_store.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_files.h"
#include "platform/registry_text.h"

// A handle, owned by the caller until registry_close_key. It holds no pointer into the tree, so it
// stays usable after a reload if the same path exists there.
struct RegistryKey {
    std::vector<std::string> parts;  // root name first
};

namespace {
struct Store {
    std::mutex mutex;
    bool loaded = false;
    // Set when the file exists but could not be read or moved aside: saving would destroy it.
    bool save_blocked = false;
    // Set by registry_keep_in_memory: no file is read or written.
    bool memory_only = false;
    // Empty until first needed; then default_path fills it in.
    std::string path;
    std::vector<std::unique_ptr<RegistryNode>> roots;
    // Set when the file read at the last load was damaged or could not be read: what happened.
    std::string damage;
    // Reports wait here until the lock is released: the hook may show a message box whose message
    // loop calls back into the store.
    std::vector<std::string> pending_reports;
};
}  // namespace

static Store store;

static void print_report(const char* text) { std::fprintf(stderr, "Ambrelle: %s\n", text); }
// Atomic because the hook is read without the store's lock.
static std::atomic<RegistryReportHook> report_hook{print_report};

// A null hook brings back printing to stderr, so report_hook is never null.
void registry_set_report_hook(RegistryReportHook hook) { report_hook.store(hook ? hook : print_report); }

// Only with the store locked.
static void report(std::string text) { store.pending_reports.push_back(std::move(text)); }

namespace {
// Holds the store's lock and hands the reports made meanwhile to the hook once it is released.
class StoreLock {
public:
    StoreLock() : lock_(store.mutex) {}
    ~StoreLock() {
        // The list is moved to a local while the lock is still held, since another thread may add
        // reports as soon as it is released. The mutex is not recursive: a hook that called back
        // into the store before unlock() would deadlock.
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

// ---- Reading the file -------------------------------------------------------------------------

static RegistryNode* resolve(const std::vector<std::string>& parts, bool create) {
    if (parts.empty()) return nullptr;
    // With `create`, missing levels are added on the way down; without it, the first missing one
    // ends the walk with null. The node belongs to the tree, so the pointer may be used only while
    // the lock is held.
    RegistryNode* node = create ? child_or_new(store.roots, parts[0]) : find_child(store.roots, parts[0]);
    for (size_t i = 1; node && i < parts.size(); ++i)
        node = create ? child_or_new(node->subkeys, parts[i]) : find_child(node->subkeys, parts[i]);
    return node;
}

// No settings file of ours comes near this; a larger one is damaged, and is not read into memory.
static constexpr size_t largest_settings_file = 16 * 1024 * 1024;

static void ensure_loaded() {
    if (store.loaded) return;
    store.loaded = true;
    store.save_blocked = false;
    store.roots.clear();
    store.damage.clear();
    if (store.path.empty()) store.path = registry_default_file();
    std::string text, error;
    bool too_large = false, missing = false;
    if (!registry_file_read(store.path, largest_settings_file, &text, &too_large, &missing, &error)) {
        if (missing) return;
        store.save_blocked = true;
        store.damage = "The settings file " + store.path + " cannot be read (" + error +
                       "). The program starts with default settings and will not write over that file.";
        report(store.damage);
        return;
    }
    std::string why = "it is larger than 16 MiB";
    std::vector<std::unique_ptr<RegistryNode>> roots;
    if (!too_large && parse_store(text, &roots, &why)) {
        store.roots = std::move(roots);
        return;
    }
    // The damaged file stays where it is and is never written over: defaults saved in its place would
    // open, at the next start, what its users and restrictions protected. Only the user's word
    // (registry_reset_damaged) moves it aside.
    store.save_blocked = true;
    store.damage = "The settings file " + store.path + " cannot be read (" + why +
                   "). The program starts with default settings and will not write over that file: repair it, "
                   "or start from defaults with \"ambrelle --reset-settings\", which keeps it aside.";
    report(store.damage);
}

bool registry_load_damaged(char* text, size_t capacity) {
    StoreLock lock;
    ensure_loaded();
    if (store.damage.empty()) return false;
    if (capacity > 0) {
        // A long message is cut to fit: with a capacity of 10, 9 bytes and the terminator are
        // stored. With a capacity of 0 nothing is written, but the answer is still true.
        size_t n = std::min(store.damage.size(), capacity - 1);
        std::memcpy(text, store.damage.data(), n);
        text[n] = '\0';
    }
    return true;
}

bool registry_reset_damaged(char* kept_as, size_t capacity) {
    StoreLock lock;
    ensure_loaded();
    std::string kept;
    const char* suffix = store.damage.empty() ? ".old-" : ".corrupt-";
    if (!registry_file_keep_aside(store.path, suffix, &kept)) {
        report("The settings file " + store.path + " could not be moved aside.");
        return false;
    }
    store.save_blocked = false;
    store.roots.clear();
    store.damage.clear();
    if (capacity > 0) {
        size_t n = std::min(kept.size(), capacity - 1);
        std::memcpy(kept_as, kept.data(), n);
        kept_as[n] = '\0';
    }
    return true;
}

// ---- Saving -----------------------------------------------------------------------------------

RegistryStatus registry_save() {
    std::string text, path;
    {
        StoreLock lock;
        ensure_loaded();
        path = store.path;
        if (store.memory_only) return RegistryStatus::failed;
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
    if (registry_file_save(path, text, &why)) return RegistryStatus::ok;
    std::string message = "The settings could not be saved to " + path + " (" + why + ").";
    report_hook.load()(message.c_str());
    return RegistryStatus::failed;
}

void registry_keep_in_memory() {
    StoreLock lock;
    store.memory_only = true;
    store.loaded = true;
    store.save_blocked = false;
    store.roots.clear();
    store.damage.clear();
}

void registry_set_file_path(const char* path) {
    StoreLock lock;
    store.path = path ? path : "";
    store.memory_only = false;
    store.loaded = false;
    store.save_blocked = false;
    store.roots.clear();
    store.damage.clear();
}

const char* registry_file_path() {
    StoreLock lock;
    if (store.path.empty()) store.path = registry_default_file();
    return store.path.c_str();
}

// ---- Keys and values --------------------------------------------------------------------------

static RegistryKey* open_key(const char* root, const char* path, bool create) {
    if (!root || !*root || !path) return nullptr;
    auto* key = new RegistryKey;
    key->parts.emplace_back(root);
    // An empty path stands for the root itself, so it is not split.
    if (*path && !split_path(path, &key->parts)) {
        delete key;
        return nullptr;
    }
    StoreLock lock;
    ensure_loaded();
    // Also creates the missing levels when `create` is set; without it, a missing key gives null
    // and no handle.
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
    // Starts from a copy of the parent's names, to which split_path adds those in `name`.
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

// Frees the handle only; the key stays in the tree.
void registry_close_key(RegistryKey* key) { delete key; }

// Runs `act` on the key's node with the store locked and loaded; `failed` when the key is gone.
template <typename Act>
static RegistryStatus with_node(RegistryKey* key, Act act) {
    // `act` runs with the lock held, so it must not call the public functions, which take the same
    // lock. The node pointer must not outlive the call.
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
        // The size is checked as well as the type, because four bytes are copied whatever was
        // stored.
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
        // registry_set_string stores the terminator, but registry_set_value can store a string
        // without one. Dropping one if present lets both kinds take the same path.
        if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        // "abc" is stored as 4 bytes, leaves 3 here and needs a capacity of 4. On more_data the
        // buffer is not touched.
        if (text.size() + 1 > capacity) return RegistryStatus::more_data;
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_set_value(RegistryKey* key, const char* name, uint32_t type, const void* data,
                                  size_t size) {
    // Null data is accepted only with size 0, which stores an empty value.
    if (!name || (!data && size)) return RegistryStatus::failed;
    return with_node(key, [&](RegistryNode* node) {
        RegistryValue* value = find_value(node, name);
        // A new value goes to the end of the list; an existing one keeps its place and its stored
        // name, while its type and data are replaced.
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
    // The terminator is stored with the text, hence the + 1.
    return registry_set_value(key, name, registry_type_string, text, std::strlen(text) + 1);
}

// Callers count `index` up from 0 until not_found. *data_size must hold the capacity of `data` on
// entry and receives the size on success.
RegistryStatus registry_enum_value(RegistryKey* key, size_t index, char* name, size_t name_capacity,
                                   uint32_t* type, void* data, size_t* data_size) {
    return with_node(key, [&](RegistryNode* node) {
        if (index >= node->values.size()) return RegistryStatus::not_found;
        const RegistryValue& value = node->values[index];
        // Both sizes are checked before anything is copied, so more_data leaves the outputs
        // unchanged.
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
        // Indexes follow the current list: deleting a subkey moves the later ones down by one.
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
                // erase invalidates the iterator, so the loop has to end here.
                node->values.erase(it);
                return RegistryStatus::ok;
            }
        }
        return RegistryStatus::not_found;
    });
}

RegistryStatus registry_delete_all_values(RegistryKey* key) {
    return with_node(key, [&](RegistryNode* node) {
        // Subkeys and their values stay.
        node->values.clear();
        return RegistryStatus::ok;
    });
}

RegistryStatus registry_delete_subkey(RegistryKey* key, const char* name) {
    if (!name) return RegistryStatus::failed;
    return with_node(key, [&](RegistryNode* node) {
        for (auto it = node->subkeys.begin(); it != node->subkeys.end(); ++it) {
            if (!same_name((*it)->name, name)) continue;
            // A subkey that has subkeys of its own is refused, so a branch must be deleted from
            // the deepest level up. Values do not prevent deletion and go with the key.
            if (!(*it)->subkeys.empty()) return RegistryStatus::failed;
            // Frees the node; handles to it fail from now on, unless a key of the same path is
            // created again.
            node->subkeys.erase(it);
            return RegistryStatus::ok;
        }
        return RegistryStatus::not_found;
    });
}
