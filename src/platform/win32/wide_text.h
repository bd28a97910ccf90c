// Text at the edge of the Windows interfaces: the program speaks UTF-8, the system UTF-16; paths
// go to the system in their long form ("\\?\"), so that no 260-character limit applies.
#pragma once

#include <string>

#include <windows.h>

std::wstring wide_from_utf8(const char* text);
std::string utf8_from_wide(const wchar_t* text, int length = -1);
// An absolute path in the "\\?\" form with "\" separators (a relative one is made absolute against
// the current folder first); "" for an empty path.
std::wstring long_path(const char* path);
// The system's text for an error code, in UTF-8, without the line end.
std::string system_error_text(DWORD error);
// A system path as the program writes paths: UTF-8, "/" between the parts, no "\\?\" in front.
std::string program_path_from_wide(const wchar_t* path);
