/*
 * Holds the agreement text as a fixed array of lines, one list row per element, with empty strings
 * as the blank rows. The array takes its size from its initialisers, so the line count is derived
 * from it here, where the whole array is visible. Two further constants mark which slice of the
 * array is the licence proper, apart from the introduction before it and the plain-words summary
 * after it.
 */
#include "installer/licence_agreement.h"

#include <iterator>

// The licence in the middle is the LICENSE file of the source tree word for word, its paragraphs
// wrapped so that every line fits the page's list without a horizontal scroll bar (capitals are
// wide).
const char* const licence_agreement_lines[] = {
    "AMBRELLE 1.05 END USER LICENSE AGREEMENT",
    "",
    "Please read this agreement before you install Ambrelle. Ambrelle",
    "is free software: the licence below is the whole of the terms",
    "under which you may use, copy and change it.",
    "",
    "----------------------------------------------------------------",
    "",
    "MIT License",
    "",
    "Copyright (c) 2026 The Ambrelle developers",
    "",
    "Permission is hereby granted, free of charge, to any person",
    "obtaining a copy of this software and associated documentation",
    "files (the \"Software\"), to deal in the Software without",
    "restriction, including without limitation the rights to use,",
    "copy, modify, merge, publish, distribute, sublicense, and/or",
    "sell copies of the Software, and to permit persons to whom the",
    "Software is furnished to do so, subject to the following",
    "conditions:",
    "",
    "The above copyright notice and this permission notice shall be",
    "included in all copies or substantial portions of the Software.",
    "",
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY",
    "KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE",
    "WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR",
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS",
    "OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR",
    "OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR",
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE",
    "SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.",
    "",
    "----------------------------------------------------------------",
    "",
    "What this means for you, in plain words (the licence above is",
    "what counts):",
    "",
    "- You may install Ambrelle on as many computers as you like, and",
    "  give copies to anyone, free of charge or for a fee.",
    "- You may change the program and share your changes, as long as",
    "  the copyright notice and this licence go with every copy.",
    "- Ambrelle comes with no warranty. It serves the files of your",
    "  website folder to whoever can reach your computer: choose what",
    "  you put there with care, and use the Users and Authorization",
    "  pages of the options for anything private.",
    "- Linking publishes your computer's current Internet address",
    "  under your member name, so that others find your website.",
    "- Uninstall removes what the installation made, the shortcuts",
    "  and the settings; files you added to its folders, or changed",
    "  there since, are left as they are.",
    "",
    "Select \"Yes\" below to accept this agreement and go on, or \"No\"",
    "to end the installation. Thank you for choosing Ambrelle.",
    "",
};
// An array declared elsewhere without its bound has no size for std::size to read, so code outside
// must take the length from this constant.
const size_t licence_agreement_line_count = std::size(licence_agreement_lines);
// Stops the build when a line is added or dropped, also when a missing comma joins two
// neighbouring literals into one, which would leave 54. It checks the number alone: an edit that
// keeps 55 lines passes.
static_assert(std::size(licence_agreement_lines) == 55, "the agreement page shows 55 lines");

// Index from zero of "MIT License": eight lines, 0 to 7, stand before it. Adding or removing a
// line above the licence must change this number too.
const size_t licence_first_line = 8;
// Covers indices 8 to 31, blank lines included, and ends with "SOFTWARE OR THE USE OR OTHER
// DEALINGS IN THE SOFTWARE."; the blank line and rule after it stay out. Rewrapping the licence
// changes this count.
const size_t licence_line_count = 24;
