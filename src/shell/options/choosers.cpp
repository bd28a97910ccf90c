/*
 * Runs the toolkit's file and folder dialogs on a std::string and copies the result back when it
 * fits; otherwise the caller's buffer keeps its text.
 */
#include "shell/options/choosers.h"

#include <cstdio>
#include <string>

#include "ui/toolkit.h"

int choose_file(char* buffer, const char* description, const char* pattern) {
    std::string path = buffer;
    bool chosen = description && pattern ? choose_file_dialog(nullptr, "Select File", description, pattern, &path)
                                         : choose_file_dialog(nullptr, "Select File", "All Files", "*", &path);
    if (!chosen || path.empty() || path.size() >= 260) return 0;
    std::snprintf(buffer, 260, "%s", path.c_str());
    return 1;
}

int choose_folder(char* buffer) {
    std::string path = buffer;
    // The limit leaves room for an added slash: 258 characters, the slash and the terminating null
    // make 260.
    if (!choose_folder_dialog(nullptr, "Select Folder", &path) || path.empty() || path.size() >= 259) return 0;
    if (path.back() != '/') path += '/';
    std::snprintf(buffer, 260, "%s", path.c_str());
    return 1;
}
