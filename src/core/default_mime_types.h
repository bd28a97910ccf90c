// The MIME table every new configuration starts with: the program's classic table of extensions,
// then the types of today's web that the classic table lacks.
#pragma once

#include <cstddef>

struct MimeTypePair {
    const char* extension;  // without the full stop
    const char* type;
};

// The classic table, in its order; some extensions stand twice (avi, mid, midi, xlc, xlm, xls, xlw).
extern const MimeTypePair classic_mime_types[];
extern const size_t classic_mime_type_count;
// Types of today's web whose extensions the classic table does not name.
extern const MimeTypePair modern_mime_types[];
extern const size_t modern_mime_type_count;

// Adds both tables to server_config.MimeTypes in config_arena, classic rows first, each row in
// front of the current first entry, so that entries already in the list stay behind them (and win
// when the list is saved). Returns 0 when memory ran out part of the way.
int add_default_mime_types();
