// The file of the settings store, as each system keeps it: where it lives, reading it whole, moving
// a damaged one aside, and saving it so that a crash leaves the old or the new file whole.
#pragma once

#include <cstddef>
#include <string>

// The file used when none was set (registry_set_file_path): $AMBRELLE_REGISTRY when set, else the
// system's place for the user's settings.
std::string registry_default_file();
// The whole file into *text. False when it cannot be read (*missing when it does not exist, *error
// says why otherwise); true with *too_large when it holds more than `largest` bytes.
bool registry_file_read(const std::string& path, size_t largest, std::string* text, bool* too_large, bool* missing,
                        std::string* error);
// Moves the file out of the way under a name not taken yet (the path, `suffix` and the UTC time),
// which goes into *kept_as; true with an empty *kept_as when there is no file.
bool registry_file_keep_aside(const std::string& path, const char* suffix, std::string* kept_as);
// Writes a temporary file beside `path` (readable by the user alone), flushes it to disk and renames
// it over `path`; its folder is made when missing. *why says what failed.
bool registry_file_save(const std::string& path, const std::string& text, std::string* why);
