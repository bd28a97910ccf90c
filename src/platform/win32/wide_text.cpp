/*
 * Converts text and paths between the program's UTF-8 and the system's UTF-16. Each conversion
 * calls the system twice, first for the size and then for the text, and yields an empty string on
 * failure. long_path and program_path_from_wide are near opposites: one adds the long prefix and
 * backslashes, the other takes them off.
 */
#include "platform/win32/wide_text.h"

#include <vector>

std::wstring wide_from_utf8(const char* text) {
    if (!text || !*text) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    // The size counts the terminating zero when the input length is -1: "abc" gives 4, cut to 3.
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string utf8_from_wide(const wchar_t* text, int length) {
    if (!text || length == 0 || (length < 0 && !*text)) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), bytes, nullptr, nullptr);
    // With an explicit length no terminator is counted, so nothing is cut.
    if (length < 0) narrow.resize(static_cast<size_t>(bytes - 1));
    return narrow;
}

std::wstring long_path(const char* path) {
    std::wstring wide = wide_from_utf8(path);
    if (wide.empty()) return wide;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // A path already in the long or device form is passed on without being resolved.
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    // GetFullPathNameW resolves "." and ".." as the "\\?\" form would not.
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // The first call's size includes the terminating zero and the second's does not, so a length
    // that is not smaller means the path did not fit.
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    // A share needs its own prefix: "\\server\share" becomes "\\?\UNC\server\share".
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string system_error_text(DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length ? utf8_from_wide(text, static_cast<int>(length)) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
    return result;
}

std::string program_path_from_wide(const wchar_t* path) {
    std::wstring wide = path ? path : L"";
    // Tested first, since this prefix also begins with the shorter one; cutting only four
    // characters would leave "UNC\server".
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) wide = L"\\\\" + wide.substr(8);
    else if (wide.rfind(L"\\\\?\\", 0) == 0) wide = wide.substr(4);
    std::string text = utf8_from_wide(wide.c_str());
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}
