#include "network/link_exchange.h"

#include <atomic>
#include <cstring>

#include "core/server_config.h"
#include "network/network_dialogs.h"
#include "network/service_connection.h"
#include "network/service_protocol.h"
#include "network/service_settings.h"
#include "network/ui_thread_calls.h"
#include "network/version_check.h"
#include "platform/threads.h"
#include "ui/message_hub.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

static std::atomic<bool> linked{false};
static std::atomic<bool> busy{false};
// Exchanges started and not yet ended, counted from before their thread starts.
static std::atomic<int> exchanges_under_way{0};
// Exchanges are numbered as they start; those up to forgotten_up_to no longer touch windows (the
// windows are about to go). Both belong to the user-interface thread.
static unsigned long long exchanges_started = 0;
static unsigned long long forgotten_up_to = 0;

static bool query_linked() { return linked.load(); }
static const bool link_state_installed = (set_link_state_query(query_linked), true);

bool is_network_linked() { return linked.load(); }
void forget_network_link() { linked = false; }
void mark_not_linked() { forget_network_link(); }
bool is_link_exchange_running() { return exchanges_under_way.load() > 0; }

std::string idle_network_status_text() {
    if (linked)
        return "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n" +
               member_public_address();
    if (server_config.Membername[0] == '\0')
        return "You have not specified your Ambrelle Network\ninfo in the Ambrelle Network setup.\n\n"
               "Press the \"Setup\" button to do it now.";
    if (server_config.CheckedInAtExit == 1)
        return "You did not \"unlink\" before exiting last time!\n\nYou should press the \"Link\" button to\n"
               "insure you are correctly linked to the Network!";
    return "You are not linked to the Ambrelle Network.\n\nYou must press the \"Link\" button to allow\n"
           "people to find and browse your website.";
}

static void start_exchange(Window* owner, int notify) {
    if (busy) return;
    if (server_config.Membername[0] == '\0' || server_config.Password[0] == '\0') {
        if (message_box(owner,
                        "You have not specified your Ambrelle member name and password.\n\n"
                        "Do you want to enter that information now?",
                        "Link to the Ambrelle Network", MB_YESNO | MB_ICONQUESTION) == IDYES)
            open_network_setup(owner);
        return;
    }
    if (!has_directory_service()) {
        report_no_directory_service(owner, "Link to the Ambrelle Network");
        return;
    }
    ++exchanges_under_way;
    if (!start_detached_thread(link_thread, new LinkRequest{owner, notify, ++exchanges_started})) --exchanges_under_way;
}

void toggle_link(Window* owner, int notify) {
    // The dial-up watcher calls from its own thread: the settings and the windows are the
    // user-interface thread's, so the start is handed over to it and this returns at once.
    if (!is_ui_thread()) {
        post_to_ui_thread([owner, notify] { start_exchange(owner, notify); });
        return;
    }
    start_exchange(owner, notify);
}

void link_network(Window* owner, int notify) {
    if (!linked) toggle_link(owner, notify);
}

void unlink_network(Window* owner, int notify) {
    if (linked) toggle_link(owner, notify);
}

namespace {

// What the exchange reads of the settings, copied on the user-interface thread when it starts.
struct LinkSettings {
    std::string membername, password, host, domain, prefix;
    unsigned port = 80, service_port = 80, view_level = 1;
    int32_t info_checksum = 0, alert_checksum = 0;
};

struct Exchange {
    Window* owner;
    unsigned long long number;
    bool forgotten() const { return number <= forgotten_up_to; }  // UI thread
    void set_status(const std::string& text) const {
        call_on_ui_thread([this, &text] {
            if (!forgotten()) set_control_text(owner, main_network_status, text.c_str());
        });
    }
    void set_button(const char* caption, bool enabled) const {
        Window* window = owner;
        call_on_ui_thread([this, window, caption, enabled] {
            if (forgotten()) return;
            if (caption) set_control_text(window, main_link_button, caption);
            enable_control(window, main_link_button, enabled);
        });
    }
};

void store_checksums_on_ui_thread(int32_t info, int32_t alert) {
    call_on_ui_thread([info, alert] {
        server_config.LastInfoChecksum = static_cast<uint32_t>(info);
        server_config.LastAlertChecksum = static_cast<uint32_t>(alert);
    });
}

// The exchange itself; returns the result text ("" when the status text already says it all).
std::string run_exchange(const Exchange& exchange, const LinkSettings& settings, bool was_linked) {
    const char* action = was_linked ? "unlink" : "link";
    const char* page = was_linked ? "unregisterip.html" : "registerip.html";
    const std::string error = std::string("Error during ") + action + ":\n";
    exchange.set_status(std::string("Preparing to ") + action + " the Ambrelle Network...");
    exchange.set_status("Connecting to " + settings.domain + "...");
    ServiceConnection connection;
    switch (open_service_connection(settings.host.c_str(), static_cast<int>(settings.service_port), nullptr,
                                    &connection)) {
    case ClientConnectResult::connected:
        break;
    case ClientConnectResult::no_socket:
        return error + "\nUnable to create socket";
    case ClientConnectResult::host_not_found:
        return error + "Unable to find host information for " + settings.domain +
               "\n\nDo you have an active Internet connection?";
    case ClientConnectResult::no_connection:
        return error + "\nUnable to connect to " + settings.domain + "\nDo you have an active Internet connection?";
    }
    exchange.set_status(std::string("Sending your ") + action + " request...");
    // The member name goes through the form encoding too: a name the setup accepts (letters, digits
    // and the underscore) is sent unchanged, and a pasted "&" or "=" cannot add a field.
    std::string body = link_request_body(encode_field(settings.membername).c_str(), settings.password.c_str(),
                                         settings.port, page, connection.address, settings.view_level);
    char request[service_text_capacity];
    if (!format_service_request(true, page, body.c_str(), request, sizeof request) ||
        !send_service_request(&connection, request, nullptr))
        return error + "\nUnable to send request to " + settings.domain;
    exchange.set_status(std::string("Reading the ") + action + " response...");
    bool found = false;
    int status = read_service_status(&connection.reader, &found);
    if (!found) return error + "\nRequest to " + settings.domain + " timed out";

    char answer[service_text_capacity];
    read_line(&connection.reader, answer, sizeof answer);
    std::string result;
    // Only a 200 response carries an answer: an error page that happens to read "OK" is no success.
    if (status == 200 && std::strcmp(answer, "OK") == 0) {
        if (was_linked) {
            result = "You are not linked to the Ambrelle Network.\n\nYou must press the \"Link\" button to allow\n"
                     "people to find and browse your website.";
            exchange.set_button("Link", false);
            linked = false;
        } else {
            result = "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n" +
                     settings.prefix + settings.membername;
            exchange.set_button("Unlink", false);
            linked = true;
        }
        call_on_ui_thread([] { server_config.CheckedInAtExit = 0; });
    } else if (status == 200) {
        result = error + "\n" + answer;
    } else {
        result = error + "\n" + settings.domain + " returned a " + std::to_string(status) + " response";
    }
    replace_bars(&result);
    exchange.set_status(result);

    NoticeHandling notices{exchange.owner, settings.info_checksum, settings.alert_checksum,
                           store_checksums_on_ui_thread, announce_version};
    process_keyword_lines(&connection.reader, &notices);
    return result;
}

}  // namespace

int link_thread(void* argument) {
    LinkRequest request = *static_cast<LinkRequest*>(argument);
    delete static_cast<LinkRequest*>(argument);
    if (busy.exchange(true)) {
        --exchanges_under_way;
        notify_waiters();
        return 0;
    }
    Exchange exchange{request.owner, request.number};
    exchange.set_button(nullptr, false);
    bool was_linked = linked;
    LinkSettings settings;
    call_on_ui_thread([&settings] {
        const ServerConfig& c = server_config;
        settings.membername = c.Membername;
        settings.password = c.Password;
        settings.host = c.ServiceHost;
        settings.domain = service_domain(c);
        settings.prefix = public_url_prefix(c);
        settings.port = c.WSPort;
        settings.service_port = c.ServicePort;
        settings.view_level = c.ViewLevel;
        settings.info_checksum = static_cast<int32_t>(c.LastInfoChecksum);
        settings.alert_checksum = static_cast<int32_t>(c.LastAlertChecksum);
    });

    std::string result = run_exchange(exchange, settings, was_linked);
    if (!result.empty()) exchange.set_status(result);

    bool now_linked = linked;
    Window* owner = request.owner;
    int notify = request.notify;
    call_on_ui_thread([&exchange, owner, now_linked, notify] {
        if (exchange.forgotten()) return;
        draw_picture(owner, main_link_picture, now_linked ? bitmap_linked : bitmap_not_linked);
        if (notify) post_message(owner, now_linked ? WMU_FIRST_LINK_DONE : WMU_FIRST_LINK_FAILED, 0, 0);
        enable_control(owner, main_link_button, true);
    });
    busy = false;
    --exchanges_under_way;
    notify_waiters();
    return 0;
}

static bool no_exchange_under_way(void*) { return exchanges_under_way.load() == 0; }

bool wait_for_link_exchange(int timeout_ms, bool forget_windows) {
    bool ended = wait_delivering_sent_messages(no_exchange_under_way, nullptr, timeout_ms);
    if (forget_windows) forgotten_up_to = exchanges_started;
    return ended;
}
