/*
 * Builds a shortcut's path and contents, writes it and notes it in the installation's manifest.
 * desktop_entry_text quotes the target for the Exec key, and create_shortcut stores that text
 * unless the system uses shell links, in which case write_shell_link does the work. The trust mark
 * and the theme icons matter to desktop entries alone, so both functions return early on a shell
 * link system.
 */
#include "installer/desktop_shortcuts.h"

#include <cstdio>
#include <cstring>

#include "installer/embedded_pictures.h"
#include "installer/folder_making.h"
#include "installer/installation_manifest.h"
#include "platform/file_tree.h"
#include "platform/program_launch.h"
#include "platform/shell_links.h"
#include "platform/user_folders.h"

// One argument of the Exec key: always in double quotes, so spaces and the key's reserved
// characters in a folder name stay part of the path; inside the quotes ", `, $ and \ take a
// backslash, and % stands doubled, as the field codes would otherwise claim it.
static std::string exec_argument(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Both tests run before the character itself is added, so /a$b/50% becomes "/a\$b/50%%"
        // with its quotes.
        if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') out += '\\';
        if (*p == '%') out += '%';
        out += *p;
    }
    return out + "\"";
}

std::string desktop_entry_text(const char* link_name, const char* target, const char* arguments,
                               const char* description) {
    std::string name = link_name;
    // "Ambrelle Webserver.desktop" has 26 characters and is cut to the 18 of its visible name. A
    // name that is nothing but ".desktop" is kept, so Name is not left empty.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) name.resize(name.size() - 8);
    std::string exec = exec_argument(target);
    // The arguments go in unquoted and unescaped, so "-u" arrives as a switch of its own; a caller
    // must quote what needs quoting.
    if (arguments && *arguments) exec += std::string(" ") + arguments;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n";
    text += "Name=" + one_line_text(name) + "\n";
    text += "Comment=" + one_line_text(description) + "\n";
    text += "Exec=" + one_line_text(exec) + "\n";
    text += std::string("Icon=") + program_icon_name + "\n";
    text += "Terminal=false\n"
            "Categories=Network;WebDevelopment;\n";
    return text;
}

std::string shortcut_path(const char* folder, const char* link_name) {
    size_t length = std::strlen(folder);
    std::string path = std::string(folder) + (length && folder[length - 1] == '/' ? "" : "/") + link_name;
    if (shortcuts_are_shell_links() && path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0)
        path.replace(path.size() - 8, 8, ".lnk");
    // An empty result stands for a path of 600 characters or more, and create_shortcut turns it
    // into a failure before anything is written.
    return path.size() < 600 ? path : std::string();
}

bool create_shortcut(const char* folder, const char* link_name, const char* target, const char* arguments,
                     const char* description, InstallationManifest* made) {
    std::string path = shortcut_path(folder, link_name);
    if (path.empty()) return false;
    if (shortcuts_are_shell_links()) {
        if (!write_shell_link(path.c_str(), target, arguments, description)) return false;
    } else {
        std::string text = desktop_entry_text(link_name, target, arguments, description);
        if (!write_whole_file(path.c_str(), text.data(), text.size())) return false;
    }
    // Noted after the write succeeded, so a failed shortcut leaves no entry in the manifest.
    if (made) record_made_file(made, path.c_str());
    return true;
}

void mark_desktop_entry_trusted(const char* path) {
    // A shell link needs no trust mark.
    if (shortcuts_are_shell_links()) return;
    set_file_mode(path, 0755);
    const char* arguments[] = {"set", path, "metadata::trusted", "true", nullptr};
    // The result is not looked at: without gio the entry still has its executable mode.
    launch_program("gio", arguments);
}

bool install_program_icons(InstallationManifest* made) {
    // A shell link takes its icon from the program file.
    if (shortcuts_are_shell_links()) return true;
    char theme[400];
    if (!user_folder_path(UserFolder::icons, theme, sizeof theme)) return false;
    bool all = true;
    for (size_t i = 0; i < program_icon_count; ++i) {
        char path[600];
        std::snprintf(path, sizeof path, "%s%s", theme, program_icons[i].name);
        // Each icon sits two folders down: "48x48/apps/".
        char* cut = std::strrchr(path, '/');
        *cut = '\0';
        // The path ends at its last "/" for this call, and the "/" is put back before the file is
        // written.
        bool folder = make_missing_folders(path, made);
        *cut = '/';
        bool written = folder && write_whole_file(path, program_icons[i].bytes, program_icons[i].size);
        if (written && made) record_made_file(made, path);
        // One failed size makes the result false, but the loop still goes on to the remaining
        // sizes.
        all = written && all;
    }
    return all;
}
