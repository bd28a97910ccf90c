// The text form of the settings store: the tree of keys and values in memory, and its REGEDIT4
// file text both ways (docs/settings-store.md). No locking and no files here; the store does both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_types.h"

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

using RegistryRoots = std::vector<std::unique_ptr<RegistryNode>>;

// Key and value names ignore ASCII case.
bool same_name(std::string_view a, std::string_view b);
RegistryNode* find_child(RegistryRoots& list, std::string_view name);
RegistryNode* child_or_new(RegistryRoots& list, std::string_view name);
RegistryValue* find_value(RegistryNode* node, std::string_view name);
// Splits a key path at "\"; false for an empty part or a control byte in one.
bool split_path(std::string_view path, std::vector<std::string>* parts);

// The lines a save writes after "REGEDIT4" and at the very end (comments to other readers).
inline constexpr const char* registry_start_mark = "; Ambrelle settings, saved whole: the last line says so.";
inline constexpr const char* registry_end_mark = "; End of the Ambrelle settings.";

// The whole file text of the tree.
std::string serialize(const RegistryRoots& roots);
// Parses the whole text into `roots`; on failure says which line and why.
bool parse_store(std::string_view text, RegistryRoots* roots, std::string* error);
