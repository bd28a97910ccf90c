#include "shell/run_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/default_mime_types.h"
#include "core/program_resources.h"
#include "core/server_config.h"
#include "platform/listener.h"
#include "platform/registry_store.h"
#include "platform/threads.h"
#include "platform/user_folders.h"
#include "server/access_log.h"
#include "core/password_hash.h"
#include "server/server_lifecycle.h"
#include "server/url_paths.h"
#include "shell/main_window_hooks.h"
#include "shell/main_window_state.h"
#include "ui/message_hub.h"

namespace {

// What this run changed in the settings, so that the saved settings keep their stored values.
// User-interface thread only.
struct RunOverrides {
    ConsoleOptions options;
    bool first_run;  // no settings yet: what this run serves on becomes the settings
    char sample_site[260];
    char stored_docroot[260];
    char stored_address[64];
    uint32_t stored_port;
    bool address_overridden;
    bool docroot_overridden;
    bool port_overridden;
} overrides;

// The bundled website (core/program_resources.h).
bool find_sample_site(char* folder, size_t capacity) {
    std::string found = find_program_resource("sample-site", "index.html");
    if (found.empty() || found.size() >= capacity) return false;
    std::memcpy(folder, found.c_str(), found.size() + 1);
    return true;
}

// Without a log file of its own the access log goes to the user's state folder, so that turning
// LogRequests on (--set LogRequests=1) logs somewhere instead of nowhere.
void fill_default_log_file() {
    if (server_config.LogFilename[0]) return;
    char folder[260];
    if (!user_folder_path(UserFolder::state, folder, sizeof folder)) return;
    char path[260];
    if (std::snprintf(path, sizeof path, "%sambrelle/access.log", folder) >= static_cast<int>(sizeof path)) return;
    char* slash = std::strrchr(path, '/');
    *slash = '\0';
    bool made = make_user_folders(path);
    *slash = '/';
    if (made) std::memcpy(server_config.LogFilename, path, std::strlen(path) + 1);
}

// Exchanges this run's own values with the stored ones (twice: back as they were).
void swap_run_values() {
    RunOverrides& run = overrides;
    if (run.docroot_overridden) std::swap(server_config.DocRoot, run.stored_docroot);
    if (run.port_overridden) std::swap(server_config.WSPort, run.stored_port);
    if (run.address_overridden) std::swap(server_config.ListenAddress, run.stored_address);
}

// A one-off share is the folder alone: defaults (the store holds no file), and one user for the
// whole folder when one was given.
void apply_share_options() {
    const ConsoleOptions& options = overrides.options;
    if (options.no_listings) server_config.AllowDirListings = 0;
    if (!options.share_user) return;
    const char* colon = std::strchr(options.share_user, ':');
    std::string name(options.share_user, colon);
    char hash[14] = {};
    hash_password(colon + 1, hash);
    pair_list_add(&config_arena, &server_config.Users, name.c_str(), hash);
    server_config.CheckPassword = 1;
}

void apply_overrides() {
    RunOverrides& run = overrides;
    if (run.options.share) apply_share_options();
    std::memcpy(run.stored_docroot, server_config.DocRoot, sizeof run.stored_docroot);
    std::memcpy(run.stored_address, server_config.ListenAddress, sizeof run.stored_address);
    if (run.options.bind_address) {
        std::snprintf(server_config.ListenAddress, sizeof server_config.ListenAddress, "%s", run.options.bind_address);
        run.address_overridden = !run.first_run;
    }
    run.stored_port = server_config.WSPort;
    if (run.options.docroot) {
        std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s", run.options.docroot);
        ensure_trailing_backslash(server_config.DocRoot, sizeof server_config.DocRoot);
        // A first run keeps what it served on, as an installation would; a later run only borrows it.
        run.docroot_overridden = !run.first_run;
    } else if (run.first_run && run.sample_site[0]) {
        // Out of the box the sample website becomes the site, as an installation would make it.
        std::memcpy(server_config.DocRoot, run.sample_site, sizeof server_config.DocRoot);
    }
    // The table an installation starts with, so that a first run serves what an installed copy would.
    if (run.first_run && !server_config.MimeTypes) add_default_mime_types();
    if (run.options.port) {
        server_config.WSPort = static_cast<uint32_t>(run.options.port);
        run.port_overridden = !run.first_run;
    } else if (run.first_run) {
        uint32_t port = 8080;
        while (port < 8180 && !loopback_port_is_free(static_cast<uint16_t>(port))) ++port;
        server_config.WSPort = port;
    }
    if (!run.options.share) fill_default_log_file();
    publish_config();
}

void restore_overrides() {
    RunOverrides& run = overrides;
    if (run.docroot_overridden) std::memcpy(server_config.DocRoot, run.stored_docroot, sizeof server_config.DocRoot);
    if (run.port_overridden) server_config.WSPort = run.stored_port;
    if (run.address_overridden)
        std::memcpy(server_config.ListenAddress, run.stored_address, sizeof server_config.ListenAddress);
    run.docroot_overridden = run.port_overridden = run.address_overridden = false;
}

// A log that cannot be written used to be dropped without a word.
void report_log_problem(const char* path, const char* reason) {
    std::fprintf(stderr, "Ambrelle: the access log %s cannot be written (%s); requests are not logged until it can.\n",
                 path, reason);
    if (main_window_handle && server_running)
        set_control_text(main_window_handle, control_server_status, "Running, log not writable!");
}

}  // namespace

MainWindowHooks run_settings_hooks(const ConsoleOptions& options) {
    set_access_log_problem_hook(report_log_problem);
    overrides = RunOverrides{};
    overrides.options = options;
    if (options.share) {
        // Nothing of the saved settings is read, and nothing is saved.
        registry_keep_in_memory();
        settings_save_disabled = true;
    }
    overrides.first_run = !settings_exist();
    if (overrides.first_run && !options.docroot && !find_sample_site(overrides.sample_site, sizeof overrides.sample_site))
        std::fprintf(stderr, "Ambrelle: the sample website was not found; give a website folder with --docroot DIR.\n");
    return MainWindowHooks{nullptr, apply_overrides, restore_overrides, options.serve_anyway};
}

bool save_settings_now() {
    // A damaged file is never written; the store would refuse and say so at every counter save.
    if (shutting_down || registry_load_damaged(nullptr, 0)) return false;
    swap_run_values();
    bool written = write_settings(nullptr);
    swap_run_values();
    return written;
}

// The counters as last saved; user-interface thread only.
static uint32_t saved_counters[3];

static intptr_t save_counters_if_changed() {
    uint32_t now[3] = {server_config.TotalHits, server_config.PageHits, server_config.BytesSent};
    if (shutting_down || !main_window_handle || std::memcmp(now, saved_counters, sizeof now) == 0) return 0;
    if (save_settings_now()) std::memcpy(saved_counters, now, sizeof now);
    return 1;
}

void start_counter_saves() {
    long seconds = 60;
    if (const char* text = std::getenv("AMBRELLE_COUNTER_SAVE_SECONDS"); text && std::atol(text) > 0)
        seconds = std::atol(text);
    saved_counters[0] = server_config.TotalHits;
    saved_counters[1] = server_config.PageHits;
    saved_counters[2] = server_config.BytesSent;
    start_detached_thread(
        [](void* period) {
            int ms = static_cast<int>(reinterpret_cast<intptr_t>(period)) * 1000;
            while (!shutting_down) {
                sleep_ms(ms);
                if (!shutting_down) run_on_ui_thread(save_counters_if_changed);
            }
            return 0;
        },
        reinterpret_cast<void*>(static_cast<intptr_t>(seconds > 86400 ? 86400 : seconds)));
}
