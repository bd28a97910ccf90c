// What the tests compare answers with: the answer with its one changing line blanked, and the
// server's own error page.
#pragma once

#include <string>

// The Date line is the one part of an answer that changes: checked for shape and written
// "Date: *" (a Date line of another shape stays, so the comparison fails on it).
std::string without_date(const std::string& raw);

// The page of an error answer, as "<code> - <title>" and the sentence that explains it.
std::string error_page(int code, const std::string& title, const std::string& sentence);
