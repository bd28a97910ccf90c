/*
 * Removes the installed program in two stages that run as separate processes, because the folder
 * to delete holds the program file that starts the work. The stages share no memory: the second
 * learns the installation folder from the stored settings and the installed program's file name
 * from its own. So the settings key has to outlast the deletion of the folder, and the copy has to
 * keep the original name. Folders are deleted only after is_removable_installation_folder agrees,
 * and emptied containers are then taken away from the inside outwards.
 */
#include "installer/uninstaller.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "installer/desktop_shortcuts.h"
#include "installer/install_actions.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/instance_socket.h"
#include "platform/program_launch.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"
#include "shell/desktop_session.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

int uninstall_program(Window* owner) {
    char question[800];
    std::snprintf(question, sizeof question,
                  "Are you sure you want to uninstall Ambrelle?\n\nAll the files and folders in the following "
                  "folder:\n\n%s\n\nincluding any website content, will be permanently\ndeleted from your computer.",
                  server_config.InstallationFolder);
    if (message_box(owner, question, "Uninstall?", MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;

    // The running program saves its settings as it ends; only then may they go.
    if (owner) send_message(owner, WMU_SHUTDOWN, 1, 0);
    else if (running_instance_exists()) send_to_running_instance(instance_request_shutdown, nullptr, 60000);

    char program[260];
    const char* file_name = nullptr;
    if (!own_program_path(program, sizeof program, &file_name)) return 0;
    // A folder of its own: a fixed name in the shared temporary folder could be taken, or planted,
    // by another user.
    char folder[300];
    if (!make_private_temporary_folder(uninstall_folder_prefix, folder, sizeof folder)) return 0;
    char copy[600];
    // The copy keeps the program's file name, since the second stage looks for a file of its own
    // name in the installation folder before deleting anything there. No separator is added here,
    // so the folder must end in "/".
    std::snprintf(copy, sizeof copy, "%s%s", folder, file_name);
    const char* arguments[] = {"-su", nullptr};
    // Mode 0700 lets only the owner read and run the copy. After a successful start the copy is in
    // use and removes itself; the lines below clean up only when copying or starting failed.
    if (copy_file_replacing(program, copy, 0700) && launch_program(copy, arguments)) return 1;
    delete_file(copy);
    remove_folder(folder);
    return 0;
}

void delete_folder_tree(const char* folder, int tries, int wait_ms) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The names first, so that deleting does not disturb the reading of the folder.
    std::vector<std::string> names;
    FolderNames reader;
    if (folder_names_open(&reader, base.c_str())) {
        while (const char* name = folder_names_next(&reader)) names.emplace_back(name);
        folder_names_close(&reader);
    }
    for (const std::string& name : names) {
        std::string path = base + "/" + name;
        // Looking at the entry without following it makes a link to a folder count as a link, so
        // the deletion never descends into the folder it points to.
        PathKind kind = path_kind_no_follow(path.c_str());
        if (kind == PathKind::missing) continue;
        if (kind == PathKind::folder) {
            // A subfolder such as ".git" is passed over, and "." and ".." can never send the
            // recursion round or upwards. What is skipped keeps the folders above it from being
            // empty, so they stay too.
            if (name[0] != '.') delete_folder_tree(path.c_str(), tries, wait_ms);
            continue;
        }
        // With the default 10 tries and 1000 ms, a file that stays locked costs ten attempts and
        // nine waits, about nine seconds, before the loop moves on to the next name.
        for (int attempt = 1; !delete_file(path.c_str()) && attempt < tries; ++attempt) sleep_milliseconds(wait_ms);
    }
    if (path_kind_no_follow(base.c_str()) == PathKind::folder) remove_folder(base.c_str());
}

static std::string without_final_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool is_removable_installation_folder(const char* folder, const char* program_file_name, const char* home) {
    if (!folder || folder[0] != '/' || !program_file_name || !*program_file_name) return false;
    std::string given = without_final_slashes(folder);
    // The final slashes must be gone before this test: with "link/" the system would look at the
    // link's target, and a symbolic link would pass as a folder.
    if (path_kind_no_follow(given.c_str()) != PathKind::folder) return false;
    char resolved[4096], resolved_home[4096];
    // Resolving removes ".." and links in the parent folders, so the comparisons below see the
    // real place and not just its spelling.
    if (!absolute_path(given.c_str(), resolved, sizeof resolved)) return false;
    std::string target = resolved;
    if (target == "/") return false;
    if (home && *home) {
        std::string home_folder = absolute_path(home, resolved_home, sizeof resolved_home) ? resolved_home
                                                                                          : without_final_slashes(home);
        // The home folder itself, or any folder that holds it.
        if (home_folder == target || home_folder.rfind(target + "/", 0) == 0) return false;
    }
    std::string program = target + "/" + program_file_name;
    return path_kind_no_follow(program.c_str()) == PathKind::file;
}

// The folder must end in "/", as the name is appended directly. A shortcut that is a link with a
// lost target still counts as present and is deleted.
static void delete_entry(const char* folder, const char* name) {
    char path[700];
    std::snprintf(path, sizeof path, "%s%s", folder, name);
    if (path_kind_no_follow(path) != PathKind::missing) delete_file(path);
}

static void remove_shortcuts() {
    char folder[400];
    if (shell_folder_path("Startup", folder, sizeof folder)) delete_entry(folder, shortcut_file_name);
    if (shell_folder_path("Desktop", folder, sizeof folder)) delete_entry(folder, shortcut_file_name);
    if (shell_folder_path("Programs", folder, sizeof folder)) {
        char menu[500];
        std::snprintf(menu, sizeof menu, start_menu_folder_format, folder);
        delete_entry(menu, shortcut_file_name);
        delete_entry(menu, uninstall_shortcut_file_name);
        remove_folder(menu);
    }
    remove_program_icons();
}

// Reads the folder from the settings key, so it must run before remove_settings. Without the key
// or the value nothing is deleted.
static void remove_installation_folder(const char* program_file_name) {
    RegistryKey* key = registry_open_key(registry_current_user, settings_key_path);
    if (!key) return;
    char folder[260] = "";
    if (registry_query_string(key, "InstallationFolder", folder, sizeof folder) != RegistryStatus::ok) folder[0] = '\0';
    registry_close_key(key);
    if (!folder[0]) return;
    char home[4096];
    if (!user_folder_path(UserFolder::home, home, sizeof home)) home[0] = '\0';
    if (!is_removable_installation_folder(folder, program_file_name, home)) return;
    delete_folder_tree(folder);
    // The folder above goes too when it is the program's own "Ambrelle" folder and nothing else is in it.
    std::string containing = without_final_slashes(folder);
    // The folder passed the check above, so it is absolute and has a "/" to cut at.
    // "/opt/Ambrelle/Web/" becomes "/opt/Ambrelle", whose last part matches; "/srv" becomes an
    // empty string, where no slash is found and nothing more is removed.
    containing.resize(containing.rfind('/'));
    size_t slash = containing.rfind('/');
    if (slash != std::string::npos && containing.compare(slash + 1, std::string::npos, "Ambrelle") == 0)
        remove_folder(containing.c_str());
}

// Deletes the key at root\path when it holds no values and no subkeys, then its parents the same
// way, up to (not including) `keep_depth` parts of the path.
static void remove_empty_keys(const char* root, std::string path, int keep_depth) {
    for (;;) {
        // Depth counts the parts of the path: "Software\Ambrelle" has 2, so with keep_depth 1 it
        // may go, and the next round stops at "Software".
        int depth = 1;
        for (char c : path) depth += c == '\\';
        if (depth <= keep_depth) return;
        RegistryKey* key = registry_open_key(root, path.c_str());
        if (!key) return;
        char name[300];
        uint32_t type = 0;
        size_t size = 0;
        // Only a clear "not found" for both the first subkey and the first value counts as empty;
        // any other status leaves the key alone.
        bool empty = registry_enum_subkey(key, 0, name, sizeof name) == RegistryStatus::not_found &&
                     registry_enum_value(key, 0, name, sizeof name, &type, nullptr, &size) == RegistryStatus::not_found;
        registry_close_key(key);
        if (!empty) return;
        size_t cut = path.rfind('\\');
        if (cut == std::string::npos) return;
        RegistryKey* parent = registry_open_key(root, path.substr(0, cut).c_str());
        if (!parent) return;
        registry_delete_subkey(parent, path.c_str() + cut + 1);
        registry_close_key(parent);
        path.resize(cut);
    }
}

static void remove_settings() {
    if (RegistryKey* key = registry_open_key(registry_current_user, settings_key_path)) {
        clear_registry_key(key);
        registry_close_key(key);
        if (RegistryKey* parent = registry_open_key(registry_current_user, "Software\\Ambrelle")) {
            registry_delete_subkey(parent, "WebServer");
            registry_close_key(parent);
        }
    }
    // "Software\Ambrelle" goes only when nothing else is kept under it.
    remove_empty_keys(registry_current_user, "Software\\Ambrelle", 1);
    if (RegistryKey* key = registry_open_key(registry_local_machine, uninstall_entry_key)) {
        // Only these two values are taken out; if the entry holds anything else, it is not empty
        // and stays.
        registry_delete_value(key, "DisplayName");
        registry_delete_value(key, "UninstallString");
        registry_close_key(key);
        remove_empty_keys(registry_local_machine, uninstall_entry_key, 1);
    }
    registry_save();
}

// The copy the first stage made lives alone in a private temporary folder: both go. A second stage
// started from anywhere else leaves its own file alone.
static void remove_own_copy(const char* program) {
    std::string folder = program;
    folder.resize(folder.rfind('/'));
    size_t slash = folder.rfind('/');
    // Only the start of the folder's name is compared, so whatever follows the prefix is accepted.
    if (slash == std::string::npos || folder.compare(slash + 1, std::strlen(uninstall_folder_prefix),
                                                     uninstall_folder_prefix) != 0)
        return;
    delete_file(program);
    remove_folder(folder.c_str());
}

void uninstall_second_stage() {
    char program[260];
    const char* file_name = nullptr;
    if (!own_program_path(program, sizeof program, &file_name)) return;
    remove_shortcuts();
    remove_installation_folder(file_name);
    remove_settings();
    remove_own_copy(program);
}
