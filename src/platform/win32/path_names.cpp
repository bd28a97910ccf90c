#include "platform/path_names.h"

#include <cstring>
#include <string>

#include "platform/ascii_case.h"
#include "platform/win32/wide_text.h"

// The parts between separators; the drive ("C:") and a "\\?\" or "\\server\share" start are not names.
static bool parts_are_plain(const char* path) {
    const char* p = path;
    if (std::strncmp(p, "//?/", 4) == 0 || std::strncmp(p, "\\\\?\\", 4) == 0) p += 4;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    while (*p) {
        while (*p == '/' || *p == '\\') ++p;
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        size_t length = static_cast<size_t>(end - p);
        bool dots = (length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.');
        if (length > 0 && !dots) {
            if (std::memchr(p, ':', length)) return false;
            if (p[length - 1] == '.' || p[length - 1] == ' ') return false;
        }
        p = end;
    }
    return true;
}

// Same text, ignoring letter case and which separator stands between the parts.
static bool same_spelling(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i] == L'/' ? L'\\' : a[i], y = b[i] == L'/' ? L'\\' : b[i];
        if (x == y) continue;
        if (x < 128 && y < 128 && ascii_lower(static_cast<char>(x)) == ascii_lower(static_cast<char>(y))) continue;
        // Other letters: as the system compares file names.
        if (CompareStringOrdinal(&x, 1, &y, 1, TRUE) != CSTR_EQUAL) return false;
    }
    return true;
}

bool disk_name_is_plain(const char* path) {
    if (!path || !parts_are_plain(path)) return false;
    // A short name is only known by asking: the long form of the path must spell it the same. A path
    // that does not exist (yet) is asked about in its longest existing start.
    std::wstring probe = long_path(path);
    // The long form of a path is asked for in the ordinary form where it is short enough: not
    // every implementation expands short names behind "\\?\".
    if (probe.rfind(L"\\\\?\\", 0) == 0 && probe.rfind(L"\\\\?\\UNC\\", 0) != 0 && probe.size() < MAX_PATH + 4)
        probe = probe.substr(4);
    while (!probe.empty()) {
        DWORD needed = GetLongPathNameW(probe.c_str(), nullptr, 0);
        if (needed > 0) {
            std::wstring stored(needed, L'\0');
            DWORD length = GetLongPathNameW(probe.c_str(), stored.data(), needed);
            if (length == 0 || length >= needed) return false;
            stored.resize(length);
            return same_spelling(stored, probe);
        }
        size_t slash = probe.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash <= 2) return true;
        probe.resize(slash);
    }
    return true;
}
