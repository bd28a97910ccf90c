#include "shell/console_mode.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/default_mime_types.h"
#include "core/server_config.h"
#include "network/link_exchange.h"
#include "platform/file_io.h"
#include "platform/instance_socket.h"
#include "platform/listener.h"
#include "platform/network_addresses.h"
#include "platform/registry_store.h"
#include "platform/shutdown_signals.h"
#include "server/server_lifecycle.h"
#include "server/url_paths.h"
#include "shell/instance_requests.h"
#include "shell/main_window.h"
#include "shell/setting_commands.h"
#include "ui/console_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

std::atomic<Window*> console_window{nullptr};
std::atomic<bool> signal_pending{false};

// What this run changed in the settings, so that the saved settings keep their stored values.
struct RunOverrides {
    const ConsoleOptions* options;
    bool first_run;               // no settings yet: the sample website on a free port
    char sample_site[260];
    char stored_docroot[260];
    uint32_t stored_port;
    bool docroot_overridden;
    bool port_overridden;
} overrides;

void on_shutdown_signal(int) {
    if (Window* window = console_window.load()) post_message(window, WMU_SHUTDOWN, 1, 0);
    else signal_pending = true;
}

// The bundled website: resources/sample-site/ beside the program or in a folder above it (a build
// folder inside the source tree), or share/ambrelle/sample-site/ of an installation.
bool find_sample_site(char* folder, size_t capacity) {
    char program[4096];
    if (!program_file_path(program, sizeof program)) return false;
    char* slash = std::strrchr(program, '/');
    for (int level = 0; level < 5 && slash; ++level) {
        *slash = '\0';
        for (const char* place : {"/resources/sample-site/", "/share/ambrelle/sample-site/"}) {
            char index[4200];
            std::snprintf(index, sizeof index, "%s%sindex.html", program, place);
            size_t a = std::strlen(program), b = std::strlen(place);
            if (file_status(index, nullptr) && a + b < capacity) {
                std::memcpy(folder, program, a);
                std::memcpy(folder + a, place, b + 1);
                return true;
            }
        }
        slash = std::strrchr(program, '/');
    }
    return false;
}

void apply_overrides() {
    RunOverrides& run = overrides;
    std::memcpy(run.stored_docroot, server_config.DocRoot, sizeof run.stored_docroot);
    run.stored_port = server_config.WSPort;
    if (run.options->docroot) {
        std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s", run.options->docroot);
        ensure_trailing_backslash(server_config.DocRoot, sizeof server_config.DocRoot);
        run.docroot_overridden = true;
    } else if (run.first_run && run.sample_site[0]) {
        // Out of the box the sample website becomes the site, as an installation would make it.
        std::memcpy(server_config.DocRoot, run.sample_site, sizeof server_config.DocRoot);
    }
    // The table an installation starts with, so that a first run serves what an installed copy would.
    if (run.first_run && !server_config.MimeTypes) add_default_mime_types();
    if (run.options->port) {
        server_config.WSPort = static_cast<uint32_t>(run.options->port);
        run.port_overridden = true;
    } else if (run.first_run) {
        uint32_t port = 8080;
        while (port < 8180 && !loopback_port_is_free(static_cast<uint16_t>(port))) ++port;
        server_config.WSPort = port;
    }
    publish_config();
}

void restore_overrides() {
    RunOverrides& run = overrides;
    if (run.docroot_overridden) std::memcpy(server_config.DocRoot, run.stored_docroot, sizeof server_config.DocRoot);
    if (run.port_overridden) server_config.WSPort = run.stored_port;
}

// What a second copy asks of this one. There is no window to show in a terminal; the rest is what
// the desktop program answers.
int answer_console_request(int request, void*) {
    Window* window = console_window.load();
    if (!window) return 0;
    if (request != instance_request_show_window) return answer_window_request(window, request);
    return 1;
}

// Two copies on one settings file would both serve and the last to end would overwrite the other's
// counters and changes: the second says where the first is and ends.
void report_running_copy() {
    int port = 0;
    send_to_running_instance(instance_request_serving_port, &port, 5000);
    if (port > 0)
        std::fprintf(stderr, "Ambrelle is already running and serves at http://localhost:%d/ (it answers on %s); "
                             "this copy ends.\n", port, instance_socket_path());
    else
        std::fprintf(stderr, "Ambrelle is already running (it answers on %s); this copy ends.\n",
                     instance_socket_path());
}

}  // namespace

void print_served_addresses() {
    std::shared_ptr<const ServerConfig> config = current_config();
    std::fprintf(stderr, "Ambrelle 1.05 serves %s at http://localhost:%u/\n", config->DocRoot,
                 static_cast<unsigned>(config->WSPort));
    // What a phone or another computer at home types in: localhost is this computer only.
    std::string others = lan_urls(config->WSPort);
    if (!others.empty()) std::fprintf(stderr, "On this network also at %s\n", others.c_str());
}

MainWindowHooks run_settings_hooks(const ConsoleOptions& options) {
    overrides = RunOverrides{};
    overrides.options = &options;
    overrides.first_run = !settings_exist();
    if (overrides.first_run && !options.docroot && !find_sample_site(overrides.sample_site, sizeof overrides.sample_site))
        std::fprintf(stderr, "Ambrelle: the sample website was not found; give a website folder with --docroot DIR.\n");
    return MainWindowHooks{nullptr, apply_overrides, restore_overrides, options.serve_anyway};
}

int run_console_mode(const ConsoleOptions& options) {
    // The instance socket's threads must leave the signals to the watcher started below.
    block_shutdown_signals();
    InstanceListener* instance = claim_instance(answer_console_request, nullptr);
    if (!instance && running_instance_exists()) {
        report_running_copy();
        return 1;
    }
    set_instance_text_handler(instance, answer_setting_request);
    if (!instance && *instance_socket_problem())
        std::fprintf(stderr, "Ambrelle: no instance socket, because %s; a second copy would not notice this one.\n",
                     instance_socket_problem());
    else if (!instance)
        std::fprintf(stderr, "Ambrelle: %s cannot be made, so a second copy would not notice this one.\n",
                     instance_socket_path());
    MainWindowHooks hooks = run_settings_hooks(options);

    set_ui_backend(console_backend());
    become_ui_thread();
    Window* window = create_window(main_window_proc, nullptr);
    // Before any other thread exists, so that every thread inherits the blocked signals.
    watch_shutdown_signals(on_shutdown_signal);
    console_window = window;
    if (signal_pending) post_message(window, WMU_SHUTDOWN, 1, 0);

    set_main_window_hooks(hooks);
    main_window_initialise(window);
    // As on the desktop, a normal start links when the settings ask for it.
    if (server_config.CheckinAtStartup) link_network(window, 0);
    if (server_running) {
        print_served_addresses();
    } else if (registry_load_damaged(nullptr, 0)) {
        std::fprintf(stderr, "Ambrelle 1.05 is not serving because its settings were damaged. Start it with "
                             "--serve-anyway to serve with the settings as they are now. Ctrl+C ends the program.\n");
    } else if (server_config.StartServerAtStartup) {
        // The box above speaks of the settings dialog; here the command line is the way.
        std::fprintf(stderr, "Ambrelle 1.05 is not serving: give a website folder with --docroot DIR or another "
                             "port with --port N. Ctrl+C ends the program.\n");
    }
    run_message_loop();
    console_window = nullptr;
    release_instance(instance);
    return 0;
}
