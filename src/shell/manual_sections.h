// The manual page's sections beyond the usage text: every setting with its meaning, range and
// default (from the settings table itself), exit status, signals, environment, files and examples,
// in help2man's include format. The build renders the page from them (--manual-sections).
#pragma once

#include <string>

// The sections as help2man includes them ("[SECTION]" lines followed by roff text).
std::string manual_sections_text();
// What a setting is for, or null for a setting the table has and this list does not describe yet.
const char* setting_meaning(const char* name);
