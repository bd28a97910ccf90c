/*
 * Keeps the settings store in the Windows registry, converting between the store's text and the
 * keys listed in `mirrored`. Reading walks each key into a tree of RegistryNode and serializes the
 * tree; writing parses the text into such a tree, then makes each key match it and removes what
 * the tree lacks. Strings are UTF-8 with a terminator in the tree and UTF-16 in the registry.
 * read_key and write_value have to agree on how strings that are not text are stored, or such
 * values come back with another type.
 */
#include "platform/win32/system_registry.h"

#include <windows.h>

#include <vector>

#include "platform/registry_text.h"
#include "platform/win32/wide_text.h"

namespace {

// The parts of the tree that live in the registry. The uninstall entry of a program installed for
// one user belongs to that user: HKEY_LOCAL_MACHINE in the store is the user's key here, which
// needs no administrator and which Windows lists alike.
struct Mirrored {
    const char* root;  // the store's root name
    HKEY system_root;
    // Used twice: as the key below system_root and as the node's path below `root` in the tree.
    const char* path;
};
const Mirrored mirrored[] = {
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, "Software\\Ambrelle"},
    {"HKEY_LOCAL_MACHINE", HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ambrelle"},
};

// True for bytes that can pass through UTF-16 and come back the same: valid UTF-8 with exactly one
// zero byte, at the end. "ab\0" passes, "ab" and "a\0b\0" do not. A lone terminator is let through
// separately, since MultiByteToWideChar fails on a length of 0.
bool is_utf8_text(const std::string& bytes) {
    if (bytes.empty() || bytes.back() != '\0') return false;
    if (bytes.find('\0') != bytes.size() - 1) return false;
    int length = static_cast<int>(bytes.size() - 1);
    return length == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0) > 0;
}

// One key and everything below it into `node`.
void read_key(HKEY key, RegistryNode* node) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD name_length = 16384, type = 0, size = 0;
        // This first call only learns the type and size. It also overwrites name_length with the
        // length found, which is why that is set back to the full capacity before the data is
        // fetched.
        if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        // The spare bytes keep the buffer from being empty when the value is.
        std::vector<BYTE> data(size + 2);
        name_length = 16384;
        DWORD got = size;
        if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) continue;
        RegistryValue value{utf8_from_wide(name, static_cast<int>(name_length)), type, {}};
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // UTF-16 in the registry, UTF-8 and one terminator in the store.
            auto* text = reinterpret_cast<const wchar_t*>(data.data());
            // The registry may hold a string with no terminator or with several, so `got` is
            // turned into UTF-16 units, trailing zeros are cut and exactly one is added.
            size_t units = got / sizeof(wchar_t);
            while (units > 0 && text[units - 1] == L'\0') --units;
            // Both kinds become type 1, so a REG_EXPAND_SZ value is written back as REG_SZ.
            value.type = 1;
            value.data = utf8_from_wide(text, static_cast<int>(units));
            value.data.push_back('\0');
        } else {
            value.data.assign(reinterpret_cast<const char*>(data.data()), got);
            // A string that is not text was written as bytes, with its terminator.
            if (type == REG_BINARY && !value.data.empty() && value.data.back() == '\0') value.type = 1;
        }
        node->values.push_back(std::move(value));
    }
    for (DWORD index = 0;; ++index) {
        // Room for the longest key name, 255 characters, and its terminator.
        wchar_t name[256];
        DWORD name_length = 256;
        if (RegEnumKeyExW(key, index, name, &name_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub;
        // A subkey that cannot be opened is left out of the tree, and reading goes on with the
        // next.
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        node->subkeys.push_back(std::make_unique<RegistryNode>());
        node->subkeys.back()->name = utf8_from_wide(name, static_cast<int>(name_length));
        read_key(sub, node->subkeys.back().get());
        RegCloseKey(sub);
    }
}

// The node of `path` below the root node, made when missing.
RegistryNode* node_at(RegistryRoots& roots, const char* root, const char* path) {
    std::vector<std::string> parts;
    split_path(path, &parts);
    RegistryNode* node = child_or_new(roots, root);
    for (const std::string& part : parts) node = child_or_new(node->subkeys, part);
    return node;
}

// Unlike node_at this makes nothing: null tells system_registry_write that the store lacks the
// key.
RegistryNode* find_node(RegistryRoots& roots, const char* root, const char* path) {
    std::vector<std::string> parts;
    split_path(path, &parts);
    RegistryNode* node = find_child(roots, root);
    for (size_t i = 0; node && i < parts.size(); ++i) node = find_child(node->subkeys, parts[i]);
    return node;
}

// Undoes read_key's conversion. Type 1 with "abc\0" becomes REG_SZ of (3 + 1) * 2 = 8 bytes. Type
// 1 with the bytes 61 FF 00 is not UTF-8, so it is stored as a REG_BINARY of 3 bytes, and its
// closing zero makes read_key give it type 1 again.
bool write_value(HKEY key, const RegistryValue& value) {
    std::wstring name = wide_from_utf8(value.name.c_str());
    if (value.type == 1 && is_utf8_text(value.data)) {
        std::wstring text = wide_from_utf8(value.data.c_str());
        return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    // A string whose bytes are not text (the salt of a hash) is kept as bytes.
    DWORD type = value.type == 1 ? REG_BINARY : value.type;
    return RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

// Makes `key` hold exactly `node`'s values and subkeys.
bool write_key(HKEY key, const RegistryNode& node) {
    bool ok = true;
    // Values and keys that the tree no longer has go first.
    std::vector<std::wstring> stale_values, stale_keys;
    // These two loops only collect names. Deleting during the enumeration would shift the indexes,
    // and entries would be passed over.
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD length = 16384;
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        bool kept = false;
        std::string narrow = utf8_from_wide(name, static_cast<int>(length));
        for (const RegistryValue& value : node.values) kept = kept || same_name(value.name, narrow);
        if (!kept) stale_values.emplace_back(name, length);
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        bool kept = false;
        std::string narrow = utf8_from_wide(name, static_cast<int>(length));
        for (const auto& sub : node.subkeys) kept = kept || same_name(sub->name, narrow);
        if (!kept) stale_keys.emplace_back(name, length);
    }
    for (const std::wstring& name : stale_values) RegDeleteValueW(key, name.c_str());
    for (const std::wstring& name : stale_keys) RegDeleteTreeW(key, name.c_str());
    // The call stands before `&& ok`, so that one failed value does not keep the rest from being
    // written; the same holds for the subkeys below.
    for (const RegistryValue& value : node.values) ok = write_value(key, value) && ok;
    for (const auto& sub : node.subkeys) {
        HKEY child;
        std::wstring name = wide_from_utf8(sub->name.c_str());
        if (RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &child, nullptr) != ERROR_SUCCESS) {
            ok = false;
            continue;
        }
        ok = write_key(child, *sub) && ok;
        RegCloseKey(child);
    }
    return ok;
}

}  // namespace

// *missing is set only when none of the places exists, and *text is then an empty tree's
// serialization. Any other error on opening a place ends the read at once and leaves *text and
// *missing as they were.
bool system_registry_read(std::string* text, bool* missing, std::string* error) {
    RegistryRoots roots;
    bool any = false;
    for (const Mirrored& place : mirrored) {
        HKEY key;
        std::wstring path = wide_from_utf8(place.path);
        LONG result = RegOpenKeyExW(place.system_root, path.c_str(), 0, KEY_READ, &key);
        if (result == ERROR_FILE_NOT_FOUND) continue;
        if (result != ERROR_SUCCESS) {
            *error = system_error_text(static_cast<DWORD>(result));
            return false;
        }
        // The node is made even for a key without values, so that an existing empty key is still
        // found in the tree.
        read_key(key, node_at(roots, place.root, place.path));
        RegCloseKey(key);
        any = true;
    }
    *missing = !any;
    *text = serialize(roots);
    return true;
}

bool system_registry_write(const std::string& text, std::string* why) {
    RegistryRoots roots;
    // Parsed in full before the first key is touched: text that does not parse leaves the registry
    // as it was.
    if (!parse_store(text, &roots, why)) return false;
    bool ok = true;
    for (const Mirrored& place : mirrored) {
        std::wstring path = wide_from_utf8(place.path);
        const RegistryNode* node = find_node(roots, place.root, place.path);
        if (!node) {
            // The store has no such key (any longer): neither has the registry.
            RegDeleteTreeW(place.system_root, path.c_str());
            RegDeleteKeyW(place.system_root, path.c_str());
            continue;
        }
        HKEY key;
        LONG result = RegCreateKeyExW(place.system_root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                      &key, nullptr);
        if (result != ERROR_SUCCESS) {
            *why = system_error_text(static_cast<DWORD>(result));
            // Places earlier in the table have been written by now and stay so; nothing is rolled
            // back.
            return false;
        }
        ok = write_key(key, *node) && ok;
        RegCloseKey(key);
    }
    // Failures inside write_key arrive only as false, without a system error code, hence one
    // general text for all of them.
    if (!ok) *why = "a value or key of the registry could not be written";
    return ok;
}
