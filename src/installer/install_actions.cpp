#include "installer/install_actions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/default_mime_types.h"
#include "core/server_config.h"
#include "installer/desktop_shortcuts.h"
#include "installer/folder_making.h"
#include "installer/install_choices.h"
#include "installer/installation_manifest.h"
#include "installer/sample_website.h"
#include "network/help_pages.h"
#include "network/service_settings.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/instance_socket.h"
#include "platform/program_launch.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"
#include "shell/desktop_session.h"
#include "ui/message_hub.h"

InstallChoices install_choices{};

static void make_shortcuts(const char* program, InstallationManifest* made) {
    char folder[400];
    if (install_choices.startup_shortcut && shell_folder_path("Startup", folder, sizeof folder) &&
        make_missing_folders(folder, made))
        create_shortcut(folder, shortcut_file_name, program, "", shortcut_description, made);
    // A desktop folder is never made: a session without one shows no icons.
    if (install_choices.desktop_shortcut && shell_folder_path("Desktop", folder, sizeof folder) &&
        is_folder(folder) && create_shortcut(folder, shortcut_file_name, program, "", shortcut_description)) {
        std::string path = shortcut_path(folder, shortcut_file_name);
        mark_desktop_entry_trusted(path.c_str());
        record_made_file(made, path.c_str());
    }
    if (install_choices.start_menu_shortcuts && shell_folder_path("Programs", folder, sizeof folder)) {
        char menu[500];
        std::snprintf(menu, sizeof menu, start_menu_folder_format, folder);
        if (make_folder_path(nullptr, menu, made)) {
            create_shortcut(menu, shortcut_file_name, program, "", shortcut_description, made);
            create_shortcut(menu, uninstall_shortcut_file_name, program, "-u", uninstall_shortcut_description, made);
        }
    }
    if (install_choices.startup_shortcut || install_choices.desktop_shortcut || install_choices.start_menu_shortcuts)
        install_program_icons(made);
}

static void write_uninstall_entry(const char* program) {
    RegistryKey* key = registry_open_key(registry_local_machine, uninstall_entry_key);
    if (!key) key = registry_create_key(registry_local_machine, uninstall_entry_key);
    if (!key) return;
    // A path with a space is quoted, as the system's Apps list starts the command as written.
    char command[600];
    std::snprintf(command, sizeof command, std::strchr(program, ' ') ? "\"%s\" -u" : "%s -u", program);
    registry_set_string(key, "DisplayName", "Ambrelle");
    registry_set_string(key, "UninstallString", command);
    // What the Apps list shows beside the name: the icon, version, maker and size (in KiB).
    registry_set_string(key, "DisplayIcon", program);
    registry_set_string(key, "DisplayVersion", "1.05");
    registry_set_string(key, "Publisher", "Ambrelle");
    registry_set_string(key, "InstallLocation", server_config.InstallationFolder);
    FileStamp stamp;
    if (file_stamp_no_follow(program, &stamp)) registry_set_dword(key, "EstimatedSize", static_cast<uint32_t>(stamp.size / 1024));
    registry_set_dword(key, "NoModify", 1);
    registry_set_dword(key, "NoRepair", 1);
    registry_close_key(key);
}

// Brings the installed copy's window up once it answers, trying for about ten seconds.
static void show_installed_copy() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (running_instance_exists()) {
            send_to_running_instance(instance_request_show_window, nullptr, 5000);
            return;
        }
        // Twenty pauses of 500 ms make the ten seconds. Running out of attempts is not reported,
        // and install_program returns 1 either way.
        sleep_milliseconds(500);
    }
}

// The help pages go with the program into its folder ("help/"), where the installed copy looks for
// its local help when no directory service is set up. Only the pages themselves are copied: plain
// files ending in ".html", never what a link points to. Missing pages cost the local help, not the
// installation, so a failure here is not reported.
static void copy_help_pages(const char* installation_folder, InstallationManifest* made) {
    std::string source = local_help_folder();
    std::string target = std::string(installation_folder) + "help/";
    if (source.empty() || source == target) return;
    if (!make_missing_folders(target.c_str(), made)) return;
    FolderNames names;
    if (!folder_names_open(&names, source.c_str())) return;
    while (const char* name = folder_names_next(&names)) {
        size_t length = std::strlen(name);
        if (length < 6 || std::strcmp(name + length - 5, ".html") != 0) continue;
        std::string from = source + name;
        if (path_kind_no_follow(from.c_str()) != PathKind::file) continue;
        std::string to = target + name;
        if (copy_file_replacing(from.c_str(), to.c_str(), 0644)) record_made_file(made, to.c_str());
    }
    folder_names_close(&names);
}

// The access log the installation names: made empty when missing, so that it counts as the
// installation's own and goes with it; a log kept from an earlier installation stays listed.
static void make_access_log(const char* log, InstallationManifest* made) {
    if (path_kind_no_follow(log) != PathKind::missing) return;
    if (write_whole_file(log, "", 0)) record_made_file(made, log, true);
}

int install_files(Window* page, char* program, size_t capacity) {
    char source[260];
    const char* file_name = nullptr;
    if (!own_program_path(source, sizeof source, &file_name)) {
        message_box(page, "Unable to copy Ambrelle to installation folder!", "Install Error", MB_OK | MB_ICONWARNING);
        return 0;
    }
    // What an earlier installation made and is still as it made it counts as made; the record is
    // written whatever happens below, so that a stop halfway leaves nothing the uninstaller misses.
    InstallationManifest made;
    read_installation_manifest(&made);
    forget_changed_entries(&made);
    struct KeepRecord {
        InstallationManifest* manifest;
        ~KeepRecord() { write_installation_manifest(*manifest); }
    } keep_record{&made};

    if (!make_folder_path(page, server_config.InstallationFolder, &made)) return 0;
    record_installation_folder(&made, server_config.InstallationFolder);
    int length = std::snprintf(program, capacity, "%s%s", server_config.InstallationFolder, file_name);
    // Installing over the running file itself (the installed copy run again) keeps it as it is.
    char installed[4096];
    bool same_file = absolute_path(program, installed, sizeof installed) && std::strcmp(installed, source) == 0;
    if (length >= static_cast<int>(capacity) ||
        (!same_file && !copy_file_replacing(source, program, 0755))) {
        message_box(page, "Unable to copy Ambrelle to installation folder!", "Install Error", MB_OK | MB_ICONWARNING);
        return 0;
    }
    if (!same_file) record_made_file(&made, program);
    copy_help_pages(server_config.InstallationFolder, &made);
    make_shortcuts(program, &made);
    write_uninstall_entry(program);
    if (install_choices.sample_website && !create_sample_website(page, &made))
        message_box(page, "Unable to create a sample website!", "Generate Website Error", MB_OK | MB_ICONWARNING);
    if (!install_choices.sample_website && install_choices.create_website_folder)
        make_folder_path(page, server_config.DocRoot, &made);
    add_default_mime_types();
    server_config.AllowDirListings = 1;
    server_config.LogRequests = 1;
    char log[sizeof server_config.InstallationFolder + 16];
    std::snprintf(log, sizeof log, access_log_format, server_config.InstallationFolder);
    if (std::strlen(log) < sizeof server_config.LogFilename) {
        std::memcpy(server_config.LogFilename, log, std::strlen(log) + 1);
        make_access_log(log, &made);
    }
    save_settings(nullptr);
    return 1;
}

const char* first_start_switch() {
    // Without a directory service no account can be made at the first start either.
    return server_config.Membername[0] || install_choices.offline || install_choices.proxy || !has_directory_service()
               ? "-b"
               : "-c";
}

int install_program(Window* page) {
    // Leaves 64 bytes beyond the folder's own array for the program's file name; a path that still
    // does not fit makes install_files return 0.
    char program[sizeof server_config.InstallationFolder + 64];
    if (!install_files(page, program, sizeof program)) return 0;
    const char* arguments[] = {first_start_switch(), nullptr};
    if (!launch_program(program, arguments)) {
        message_box(page, "Unable to start the copied application!", "Install Error", MB_OK | MB_ICONWARNING);
        return 0;
    }
    show_installed_copy();
    return 1;
}
