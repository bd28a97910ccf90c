#include "shell/console_mode.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/server_config.h"
#include "network/link_exchange.h"
#include "platform/instance_socket.h"
#include "platform/network_addresses.h"
#include "platform/registry_store.h"
#include "platform/shutdown_signals.h"
#include "server/access_log.h"
#include "server/secure_listener.h"
#include "server/server_lifecycle.h"
#include "shell/instance_requests.h"
#include "shell/main_window.h"
#include "shell/setting_commands.h"
#include "ui/console_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

std::atomic<Window*> console_window{nullptr};
std::atomic<bool> signal_pending{false};

void on_shutdown_signal(int number) {
    if (is_reopen_log_signal(number)) {
        reopen_log_on_ui_thread();
        return;
    }
    if (Window* window = console_window.load()) post_message(window, WMU_SHUTDOWN, 1, 0);
    else signal_pending = true;
}

// Why a console start that should serve does not, naming the port or the folder; "" when it does
// or was not asked to.
std::string reason_not_serving(Window* window) {
    if (server_running) return "";
    if (registry_load_damaged(nullptr, 0))
        return "its settings were damaged. Start it with --serve-anyway to serve with the settings as they are now";
    if (!server_config.StartServerAtStartup) return "";
    unsigned port = server_config.WSPort;
    if (!server_config.DocRoot[0]) return "it has no website folder; give one with --docroot DIR";
    std::string status = control_text(window, control_server_status);
    if (status == "Port needs administrator rights!")
        return "port " + std::to_string(port) + " needs administrator rights; give a port above 1023 with --port N";
    if (status == "Another webserver is running on our port!")
        return "another program already serves port " + std::to_string(port) + "; give another port with --port N";
    if (server_config.ListenAddress[0])
        return std::string("it cannot listen on ") + server_config.ListenAddress + " port " + std::to_string(port) +
               " (not an address of this computer?)";
    return "the server could not start on port " + std::to_string(port);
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

// The address a browser on this computer types: localhost unless the server listens on one other
// address only.
static std::string local_url_host(const ServerConfig& config) {
    std::string address = config.ListenAddress;
    if (address.empty() || address == "127.0.0.1" || address == "::1") return "localhost";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

void print_served_addresses() {
    std::shared_ptr<const ServerConfig> config = current_config();
    std::fprintf(stderr, "Ambrelle 1.05 serves %s at http://%s:%u/%s\n", config->DocRoot,
                 local_url_host(*config).c_str(), static_cast<unsigned>(config->WSPort),
                 settings_save_disabled ? " as a one-off share; Ctrl+C ends it" : "");
    // What a phone or another computer at home types in: localhost is this computer only.
    std::string others = config->ListenAddress[0] ? "" : lan_urls(config->WSPort);
    if (!others.empty()) std::fprintf(stderr, "On this network also at %s\n", others.c_str());
    char secure[320];
    secure_listener_status(secure, sizeof secure);
    if (secure[0]) std::fprintf(stderr, "%s\n", secure);
    if (config->LogRequests && config->LogFilename[0]) std::fprintf(stderr, "Access log: %s\n", config->LogFilename);
}

int run_console_mode(const ConsoleOptions& options) {
    // The instance socket's threads must leave the signals to the watcher started below.
    block_shutdown_signals();
    // A one-off share is no copy of the saved site: it leaves the instance socket to that copy.
    InstanceListener* instance = nullptr;
    if (!options.share) {
        instance = claim_instance(answer_console_request, nullptr);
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
    }
    MainWindowHooks hooks = run_settings_hooks(options);
    set_access_log_echo(options.log_requests);

    set_ui_backend(console_backend());
    become_ui_thread();
    Window* window = create_window(main_window_proc, nullptr);
    // Before any other thread exists, so that every thread inherits the blocked signals.
    watch_shutdown_signals(on_shutdown_signal);
    console_window = window;
    if (signal_pending) post_message(window, WMU_SHUTDOWN, 1, 0);

    set_main_window_hooks(hooks);
    main_window_initialise(window);
    if (!options.share) start_counter_saves();
    // As on the desktop, a normal start links when the settings ask for it.
    if (server_config.CheckinAtStartup) link_network(window, 0);
    int code = 0;
    if (server_running) {
        print_served_addresses();
    } else if (std::string reason = reason_not_serving(window); !reason.empty()) {
        // Scripts and service managers learn of it from the exit status, unless asked to wait.
        std::fprintf(stderr, "Ambrelle 1.05 is not serving because %s.%s\n", reason.c_str(),
                     options.wait ? " Ctrl+C ends the program." : "");
        if (!options.wait) {
            code = 1;
            post_message(window, WMU_SHUTDOWN, 1, 0);
        }
    }
    run_message_loop();
    console_window = nullptr;
    // A link thread still finishing its notices ends before the program's records go.
    wait_for_link_threads(3000);
    release_instance(instance);
    return code;
}

void reopen_log_on_ui_thread() {
    run_on_ui_thread([] {
        reopen_access_log();
        return intptr_t{0};
    });
}
