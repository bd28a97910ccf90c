// The settings store: a tree of keys holding named, typed values, kept in one text file in the
// REGEDIT4 format (docs/settings-store.md). The whole file is read into memory on first use; changes
// stay in memory until registry_save writes the whole tree back atomically.
//
// Keys are addressed by a root name ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", or any other) and a
// path whose parts are separated by "\". Key and value names ignore ASCII case, as the registry's do.
// Every routine may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry_types.h"

inline constexpr const char* registry_current_user = "HKEY_CURRENT_USER";
inline constexpr const char* registry_local_machine = "HKEY_LOCAL_MACHINE";


enum class RegistryStatus {
    ok,
    not_found,     // no such key or value, or no entry at that index
    wrong_type,    // the value exists with another type
    more_data,     // the buffer given is too small; nothing was copied
    failed,        // the key was deleted, or the store could not be written
};

// An open key. It names the key by its path, so a key deleted while open only makes later calls
// fail with not_found; closing it is always safe.
struct RegistryKey;

// Opens an existing key; null when it does not exist.
RegistryKey* registry_open_key(const char* root, const char* path);
// Opens a key, creating it and any missing parent; null only for an empty path part.
RegistryKey* registry_create_key(const char* root, const char* path);
// Opens a subkey of an open key (create: make it when missing); null when it is missing or the
// key itself is gone.
RegistryKey* registry_open_subkey(RegistryKey* key, const char* name, bool create);
void registry_close_key(RegistryKey* key);

RegistryStatus registry_query_dword(RegistryKey* key, const char* name, uint32_t* value);
// Copies a string value and its terminator; `capacity` counts the terminator.
RegistryStatus registry_query_string(RegistryKey* key, const char* name, char* buffer,
                                     size_t capacity);
// Sets a value, keeping its place in the key when it exists, otherwise adding it at the end.
RegistryStatus registry_set_dword(RegistryKey* key, const char* name, uint32_t value);
// Stores the text and its terminator; the text's bytes are kept exactly, whatever they are.
RegistryStatus registry_set_string(RegistryKey* key, const char* name, const char* text);
// Stores raw bytes with any type number.
RegistryStatus registry_set_value(RegistryKey* key, const char* name, uint32_t type,
                                  const void* data, size_t size);

// The value at `index`, in the order the values were read or added. `name_capacity` counts the
// name's terminator; `*data_size` is in and out (bytes). A name or data that does not fit gives
// more_data; not_found past the last value.
RegistryStatus registry_enum_value(RegistryKey* key, size_t index, char* name, size_t name_capacity,
                                   uint32_t* type, void* data, size_t* data_size);
// The name of the subkey at `index`.
RegistryStatus registry_enum_subkey(RegistryKey* key, size_t index, char* name,
                                    size_t name_capacity);

RegistryStatus registry_delete_value(RegistryKey* key, const char* name);
// Deletes every value of the key (its subkeys stay).
RegistryStatus registry_delete_all_values(RegistryKey* key);
// Deletes a subkey that has no subkeys of its own (its values go with it).
RegistryStatus registry_delete_subkey(RegistryKey* key, const char* name);

// Writes the whole store to its file: a temporary file in the same folder, flushed to disk, then
// renamed over the old one, so a crash at any moment leaves the old or the new file whole.
// The file gets mode 0600 and its folder is created (0700) when missing.
RegistryStatus registry_save();

// The file is $AMBRELLE_REGISTRY when set, else $XDG_CONFIG_HOME/ambrelle/registry.reg, else
// ~/.config/ambrelle/registry.reg. This sets another file (null: back to that rule) and forgets
// everything in memory; the new file is read on next use.
void registry_set_file_path(const char* path);
// From now on (until registry_set_file_path) the store reads and writes no file: it starts empty,
// and a save writes nothing and answers failed without a report (a one-off run with settings of
// its own).
void registry_keep_in_memory();
// The file in use; the text lives until the next registry_set_file_path.
const char* registry_file_path();

// True when the file found at the load (the first use after start or after registry_set_file_path)
// could not be read whole: unreadable, not in our format, larger than 16 MiB, or a file we saved
// that was cut short. `text` (capacity counts the terminator) receives what happened. The settings
// then are defaults, and what the file protected is no longer protected; the file stays in place and
// no save writes over it, so every later start finds the same damage until the file is repaired or
// registry_reset_damaged is called.
bool registry_load_damaged(char* text, size_t capacity);

// The user's word to start from defaults: moves the file aside (".corrupt-" and the UTC time when it
// was damaged, ".old-" otherwise), forgets what was read and lets saves write again. `kept_as`
// (capacity counts the terminator) receives the new name, or "" when there was no file. False with
// a report when the file could not be moved.
bool registry_reset_damaged(char* kept_as, size_t capacity);

// Problems with the file (unreadable, kept aside, not writable) are reported through this hook;
// stderr until one is installed.
using RegistryReportHook = void (*)(const char* text);
void registry_set_report_hook(RegistryReportHook hook);
