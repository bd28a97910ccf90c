#include "installer/uninstaller.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/server_config.h"
#include "installer/install_actions.h"
#include "installer/installation_manifest.h"
#include "platform/file_tree.h"
#include "platform/instance_socket.h"
#include "platform/program_launch.h"
#include "platform/registry_store.h"
#include "shell/desktop_session.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

// Asks before anything goes. An installation of the wizard loses what the installation made; a
// program the system's package manager installed stays for the package manager to remove, and
// only the user's own settings and entries go.
static bool user_agrees(Window* owner, bool packaged, const char* program) {
    char question[1200];
    if (packaged)
        std::snprintf(question, sizeof question,
                      "Are you sure you want to remove your Ambrelle settings?\n\nAmbrelle itself (%s) was installed "
                      "by the system's package manager,\nwhich also removes it (for example with \"sudo apt remove "
                      "ambrelle\").\n\nOnly your own settings, users and counters, and the menu, desktop and start-up "
                      "entries\nmade for you will be permanently deleted from your computer.",
                      program);
    else
        std::snprintf(question, sizeof question,
                      "Are you sure you want to uninstall Ambrelle?\n\nAll the files and folders the installation made "
                      "in the following folder:\n\n%s\n\nwill be permanently deleted from your computer. Files you "
                      "added or changed there stay.",
                      server_config.InstallationFolder);
    return message_box(owner, question, "Uninstall?", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int uninstall_program(Window* owner) {
    char program[260];
    const char* file_name = nullptr;
    if (!own_program_path(program, sizeof program, &file_name)) return 0;
    bool packaged = program_is_packaged(program);
    if (!user_agrees(owner, packaged, program)) return 0;

    // The running program saves its settings as it ends; only then may they go. A copy that does not
    // end (it answers 0 while its first start's questions are open) would go on serving, and
    // saving its settings, from the files about to be removed: nothing is removed then.
    int ended = 1;
    if (owner) send_message(owner, WMU_SHUTDOWN, 1, 0);
    else if (running_instance_exists() && !send_to_running_instance(instance_request_shutdown, &ended, 60000))
        ended = 0;
    if (!ended) {
        message_box(owner,
                    "Ambrelle is running and could not be ended, so nothing was removed.\n\nAnswer or close its "
                    "open windows, or end it from its tray menu, and uninstall again.",
                    "Uninstall", MB_OK | MB_ICONWARNING);
        return 0;
    }

    // Nothing of the packaged program's own goes, so nothing needs a second stage.
    if (packaged) {
        remove_installation_and_settings();
        return 1;
    }
    // A folder of its own: a fixed name in the shared temporary folder could be taken, or planted,
    // by another user.
    char folder[300];
    if (!make_private_temporary_folder(uninstall_folder_prefix, folder, sizeof folder)) return 0;
    char copy[600];
    std::snprintf(copy, sizeof copy, "%s%s", folder, file_name);
    const char* arguments[] = {"-su", nullptr};
    if (copy_file_replacing(program, copy, 0700) && launch_program(copy, arguments)) return 1;
    delete_file(copy);
    remove_folder(folder);
    return 0;
}

static bool key_is_empty(RegistryKey* key) {
    char name[300];
    uint32_t type = 0;
    size_t size = 0;
    return registry_enum_subkey(key, 0, name, sizeof name) == RegistryStatus::not_found &&
           registry_enum_value(key, 0, name, sizeof name, &type, nullptr, &size) == RegistryStatus::not_found;
}

// Deletes the key at root\path when it holds no values and no subkeys, then its parents the same
// way, up to the root itself: a key left empty would stay in the file as an empty section.
static void remove_empty_keys(const char* root, std::string path) {
    while (!path.empty()) {
        RegistryKey* key = registry_open_key(root, path.c_str());
        if (!key) return;
        bool empty = key_is_empty(key);
        registry_close_key(key);
        if (!empty) return;
        size_t cut = path.rfind('\\');
        std::string parent_path = cut == std::string::npos ? "" : path.substr(0, cut);
        RegistryKey* parent = registry_open_key(root, parent_path.c_str());
        if (!parent) return;
        registry_delete_subkey(parent, path.c_str() + (cut == std::string::npos ? 0 : cut + 1));
        registry_close_key(parent);
        path = parent_path;
    }
}

static bool root_is_empty(const char* root) {
    RegistryKey* key = registry_open_key(root, "");
    if (!key) return true;
    bool empty = key_is_empty(key);
    registry_close_key(key);
    return empty;
}

// The settings file goes when nothing is left in it, and the program's settings folder with it when
// that is then empty; a file still holding other keys is saved without ours.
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
    remove_empty_keys(registry_current_user, "Software\\Ambrelle");
    if (RegistryKey* key = registry_open_key(registry_local_machine, uninstall_entry_key)) {
        for (const char* name : uninstall_entry_values) registry_delete_value(key, name);
        registry_close_key(key);
        remove_empty_keys(registry_local_machine, uninstall_entry_key);
    }
    if (!root_is_empty(registry_current_user) || !root_is_empty(registry_local_machine)) {
        registry_save();
        return;
    }
    std::string file = registry_file_path();
    delete_file(file.c_str());
}

static void remove_settings_folder() {
    std::string folder = registry_file_path();
    folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && folder.compare(slash + 1, std::string::npos, "ambrelle") == 0)
        remove_folder(folder.c_str());
}

void remove_installation_and_settings() {
    InstallationManifest made;
    bool recorded = read_installation_manifest(&made);
    // The settings first: a folder the installation made may hold the settings folder.
    remove_settings();
    delete_installation_manifest();
    remove_settings_folder();
    if (recorded) remove_recorded_entries(made);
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
    if (!own_program_path(program, sizeof program, nullptr)) return;
    remove_installation_and_settings();
    remove_own_copy(program);
}
