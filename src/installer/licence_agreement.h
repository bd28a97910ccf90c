// The text of the agreement page: a word before, the program's licence (the LICENSE file), and what
// it means in plain words; one list box line each.
#pragma once

#include <cstddef>

extern const char* const licence_agreement_lines[];
extern const size_t licence_agreement_line_count;
// Where the licence itself stands among the lines.
extern const size_t licence_first_line;
extern const size_t licence_line_count;
