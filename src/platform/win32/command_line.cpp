/*
 * Quotes one argument by counting runs of backslashes, which are special only before a quote, and
 * spots characters that quoting cannot protect in a batch file.
 */
#include "platform/win32/command_line.h"

std::wstring quoted_argument(const std::wstring& argument) {
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == argument.size()) {
            // Backslashes before the closing quote are doubled.
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            // One backslash before a quote becomes three: two give the backslash back, the third
            // escapes the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
            quoted += L'"';
        } else {
            quoted.append(backslashes, L'\\');
            quoted += argument[i];
        }
    }
    quoted += L'"';
    return quoted;
}

bool unsafe_for_batch_file(const std::wstring& text) {
    return text.find_first_of(L"%!\"\r\n^&|<>") != std::wstring::npos;
}
