// The Windows registry as the settings store's backing: the store keeps its tree in memory as it
// does with a file, and reads and writes the registry's keys where it would read and write the file.
#pragma once

#include <string>

// The name the store reports for the registry (in place of a file's path).
inline constexpr const char* system_registry_name = "HKEY_CURRENT_USER\\Software\\Ambrelle";

// The program's keys as REGEDIT4 text (the store's file format); false with *error when the
// registry cannot be read. *missing when the program has no key yet.
bool system_registry_read(std::string* text, bool* missing, std::string* error);
// Makes the program's keys hold exactly what the text holds: values and keys it lacks are removed.
bool system_registry_write(const std::string& text, std::string* why);
