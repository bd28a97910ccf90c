#include "network/link_exchange.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/network_dialogs.h"
#include "network/port_mapping.h"
#include "network/service_connection.h"
#include "network/service_protocol.h"
#include "network/service_settings.h"
#include "network/ui_thread_calls.h"
#include "network/version_check.h"
#include "platform/threads.h"
#include "server/secure_listener.h"
#include "server/tls_session.h"
#include "ui/message_hub.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

static std::atomic<bool> busy{false};
// Exchanges started and not yet ended, counted from before their thread starts.
static std::atomic<int> exchanges_under_way{0};
// Exchanges are numbered as they start; those up to forgotten_up_to no longer touch windows (the
// windows are about to go). Both belong to the user-interface thread.
static unsigned long long exchanges_started = 0;
static unsigned long long forgotten_up_to = 0;

// The renewal schedule: written by the link thread, read by the dial-up watcher and the
// user-interface thread.
static std::mutex schedule_mutex;
static LinkRenewalSchedule schedule;
// A renewal handed to the user-interface thread and not yet looked at there, so that a busy
// user-interface thread does not collect one per watcher pass.
static std::atomic<bool> renewal_posted{false};
// Of the user-interface thread: whether a renewal runs (from its start to its end there), the user's
// link or unlink waiting for it, and whether renewals stopped because the windows are going.
static bool renewal_running = false;
static std::optional<LinkRequest> waiting_request;
static bool renewals_stopped = false;
// Exchanges whose answer is in and that are showing (or reading) their notices: they have nothing
// more to tell the service. Once the program ends (notices_stopped) they show no more of them.
static std::atomic<int> exchanges_in_notices{0};
static std::atomic<bool> notices_stopped{false};

static void change_schedule(void (*change)(LinkRenewalSchedule*, long long), long long now_ms) {
    std::lock_guard lock(schedule_mutex);
    change(&schedule, now_ms);
}

void forget_network_link() {
    set_linked(false);
    end_router_port_for_link();
    change_schedule([](LinkRenewalSchedule* s, long long) { reset_link_schedule(s); }, 0);
}
void assume_network_linked() { set_linked(true); }
bool is_link_exchange_running() { return exchanges_under_way.load() > 0; }

std::string idle_network_status_text() {
    if (is_linked())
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
    // The user's link or unlink comes after a renewal instead of being lost to it: the Link button
    // stays enabled while a renewal runs.
    if (renewal_running) {
        waiting_request = LinkRequest{owner, notify, 0, false, 0};
        return;
    }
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
    if (!start_detached_thread(link_thread, new LinkRequest{owner, notify, ++exchanges_started, false, boot_clock_ms()})) {
        --exchanges_under_way;
        return;
    }
    // A window that links again (a new main window of the same process) keeps its link again.
    renewals_stopped = false;
    notices_stopped = false;
}

// User-interface thread. A renewal goes without asking anything: without a member, a password or a
// service it is simply not made.
static void start_renewal(Window* owner, long long now_ms) {
    renewal_posted = false;
    if (renewals_stopped || renewal_running || busy || exchanges_under_way.load() > 0) return;
    {
        std::lock_guard lock(schedule_mutex);
        if (!is_link_renewal_due(is_linked(), false, schedule, server_config.LinkRenewMinutes, now_ms)) return;
    }
    if (server_config.Membername[0] == '\0' || server_config.Password[0] == '\0' || !has_directory_service()) return;
    renewal_running = true;
    ++exchanges_under_way;
    if (start_detached_thread(link_thread, new LinkRequest{owner, 0, ++exchanges_started, true, now_ms})) return;
    --exchanges_under_way;
    renewal_running = false;
}

// User-interface thread, when a renewal has ended: the link or unlink that waited for it starts.
static void end_renewal() {
    renewal_running = false;
    if (!waiting_request) return;
    LinkRequest request = *waiting_request;
    waiting_request.reset();
    if (request.at_exit) unlink_at_exit(request.owner);
    else start_exchange(request.owner, request.notify);
}

void renew_link_if_due(Window* owner, long long now_ms) {
    {
        std::lock_guard lock(schedule_mutex);
        if (take_router_address_change()) schedule.public_address_changed = true;
        if (!is_link_renewal_due(is_linked(), is_link_exchange_running(), schedule, current_config()->LinkRenewMinutes,
                                 now_ms))
            return;
    }
    if (is_ui_thread()) {
        start_renewal(owner, now_ms);
        return;
    }
    if (renewal_posted.exchange(true)) return;
    post_to_ui_thread([owner, now_ms] { start_renewal(owner, now_ms); });
}

LinkRenewalSchedule link_renewal_schedule() {
    std::lock_guard lock(schedule_mutex);
    return schedule;
}

void record_link_success(LinkRenewalSchedule* s, long long now_ms) { *s = LinkRenewalSchedule{now_ms, 0, false}; }

void record_renewal_failure(LinkRenewalSchedule* s, long long now_ms) {
    s->last_failure_ms = now_ms;
    s->renewal_failed = true;
    s->public_address_changed = false;  // from now on the retry time applies
}

void reset_link_schedule(LinkRenewalSchedule* s) { *s = LinkRenewalSchedule{}; }

bool is_link_renewal_due(bool is_linked, bool exchange_running, const LinkRenewalSchedule& s, uint32_t interval_minutes,
                         long long now_ms) {
    if (!is_linked || exchange_running) return false;
    if (s.public_address_changed) return true;
    if (interval_minutes == 0) return false;
    long long interval_ms = static_cast<long long>(interval_minutes) * 60 * 1000;
    if (s.renewal_failed) return now_ms - s.last_failure_ms >= std::min(link_renewal_retry_ms, interval_ms);
    return now_ms - s.last_success_ms >= interval_ms;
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
    if (!is_linked()) toggle_link(owner, notify);
}

void unlink_network(Window* owner, int notify) {
    if (is_linked()) toggle_link(owner, notify);
}

namespace {

// What the exchange reads of the settings, copied on the user-interface thread when it starts.
struct LinkSettings {
    std::string membername, password, host, domain, prefix;
    unsigned port = 80, service_port = 80, view_level = 1;
    unsigned secure_port = 0;  // 0: the public address leads to plain HTTP
    int32_t info_checksum = 0, alert_checksum = 0;
};

struct Exchange {
    Window* owner;
    unsigned long long number;
    bool quiet;  // a renewal: no progress texts, the Link button left alone
    bool at_exit;
    bool forgotten() const { return number <= forgotten_up_to; }  // UI thread
    void set_status(const std::string& text) const {
        call_on_ui_thread([this, &text] {
            if (!forgotten()) set_control_text(owner, main_network_status, text.c_str());
        });
    }
    void set_progress(const std::string& text) const {
        if (!quiet) set_status(text);
    }
    void set_button(const char* caption, bool enabled) const {
        if (quiet) return;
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

// The newest version announced in this run. Only link threads use it, one at a time (busy).
std::optional<ProgramVersion> announced_this_run;

void remember_announced(const char* line) {
    std::optional<ProgramVersion> version = parse_version(line + 4);
    if (version && (!announced_this_run || is_newer_version(*version, *announced_this_run)))
        announced_this_run = version;
}

void announce_version_of_exchange(const char* line, Window* owner) {
    remember_announced(line);
    announce_version(line, owner);
}

// A renewal comes every hour on a computer nobody may be watching: a version it tells of is
// announced once in the run, not on every renewal (a link or unlink of the user still announces it).
void announce_version_of_renewal(const char* line, Window* owner) {
    std::optional<ProgramVersion> version = parse_version(line + 4);
    if (!version || (announced_this_run && !is_newer_version(*version, *announced_this_run))) return;
    announce_version_of_exchange(line, owner);
}

void process_notices(SocketReader* reader, NoticeHandling* notices, bool quiet) {
    char line[service_text_capacity];
    while (!notices_stopped && read_line(reader, line, sizeof line) > 0 && !notices_stopped) {
        // The firewall note and the message were shown at the link; a renewal repeats neither.
        if (quiet && (std::string_view(line).starts_with("FIREWALL ") || std::string_view(line).starts_with("INFO ")))
            continue;
        process_keyword_line(line, notices);
    }
}

const char* linked_text_start = "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n";

// The exchange itself; returns the result text ("" when the status text already says it all) and
// whether the service answered "OK".
std::string run_exchange(const Exchange& exchange, const LinkSettings& settings, bool was_linked, bool* succeeded) {
    *succeeded = false;
    bool unlink = was_linked && !exchange.quiet;
    const char* action = unlink ? "unlink" : "link";
    const char* page = unlink ? "unregisterip.html" : "registerip.html";
    const std::string error = std::string("Error during ") + action + ":\n";
    exchange.set_progress(std::string("Preparing to ") + action + " the Ambrelle Network...");
    exchange.set_progress("Connecting to " + settings.domain + "...");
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
    exchange.set_progress(std::string("Sending your ") + action + " request...");
    // The member name goes through the form encoding too: a name the setup accepts (letters, digits
    // and the underscore) is sent unchanged, and a pasted "&" or "=" cannot add a field.
    // A link (or renewal) through the home router opens the server's port there first; what the
    // router granted is the address and port the public name must lead to.
    RouterPortGrant router = unlink ? router_port_state().grant : router_port_for_link(exchange.owner, connection.address);
    bool mapped = router.outcome == RouterPortOutcome::mapped;
    unsigned port = mapped ? router.external_port : settings.port;
    const char* address = mapped && !router.external_address.empty() ? router.external_address.c_str()
                                                                     : connection.address;
    std::string body = link_request_body(encode_field(settings.membername).c_str(), settings.password.c_str(), port,
                                         page, address, settings.view_level,
                                         settings.secure_port);
    char request[service_text_capacity];
    if (!format_service_request(true, page, body.c_str(), request, sizeof request) ||
        !send_service_request(&connection, request, nullptr))
        return error + "\nUnable to send request to " + settings.domain;
    exchange.set_progress(std::string("Reading the ") + action + " response...");
    bool found = false;
    int status = read_service_status(&connection.reader, &found);
    if (!found) return error + "\nRequest to " + settings.domain + " timed out";

    char answer[service_text_capacity];
    read_line(&connection.reader, answer, sizeof answer);
    std::string result;
    // Only a 200 response carries an answer: an error page that happens to read "OK" is no success.
    if (status == 200 && std::strcmp(answer, "OK") == 0) {
        *succeeded = true;
        if (unlink) {
            result = "You are not linked to the Ambrelle Network.\n\nYou must press the \"Link\" button to allow\n"
                     "people to find and browse your website.";
            exchange.set_button("Link", false);
            set_linked(false);
        } else if (!exchange.quiet) {
            result = linked_text_start + settings.prefix + settings.membername;
            exchange.set_button("Unlink", false);
            set_linked(true);
        } else if (is_linked()) {
            // The same text again: it also replaces the failure text of an earlier renewal. A
            // connection lost meanwhile keeps the watcher's text.
            result = linked_text_start + settings.prefix + settings.membername;
        }
        call_on_ui_thread([] { server_config.CheckedInAtExit = 0; });
    } else if (status == 200) {
        result = error + "\n" + answer;
    } else {
        result = error + "\n" + settings.domain + " returned a " + std::to_string(status) + " response";
    }
    replace_bars(&result);
    if (!result.empty()) exchange.set_status(result);

    // The unlink of the program's end shows nothing: no window would close a box or the announcement.
    if (exchange.at_exit) return result;
    NoticeHandling notices{exchange.owner, settings.info_checksum, settings.alert_checksum,
                           store_checksums_on_ui_thread,
                           exchange.quiet ? announce_version_of_renewal : announce_version_of_exchange};
    ++exchanges_in_notices;
    // An exit waiting for this exchange to reach the service may go on now.
    notify_waiters();
    process_notices(&connection.reader, &notices, exchange.quiet);
    --exchanges_in_notices;
    return result;
}

// How the exchange's end moves the renewal schedule.
void update_schedule(const LinkRequest& request, bool was_linked, bool succeeded) {
    if (succeeded && (request.renewal || !was_linked)) {
        change_schedule(record_link_success, request.started_ms);
    } else if (succeeded) {
        change_schedule([](LinkRenewalSchedule* s, long long) { reset_link_schedule(s); }, 0);
    } else if (request.renewal) {
        change_schedule(record_renewal_failure, request.started_ms);
    }
}

}  // namespace

int link_thread(void* argument) {
    LinkRequest request = *static_cast<LinkRequest*>(argument);
    delete static_cast<LinkRequest*>(argument);
    // The unlink of the program's end passes an exchange that only shows its notices.
    if (busy.exchange(true) && !request.at_exit) {
        if (request.renewal) call_on_ui_thread(end_renewal);
        --exchanges_under_way;
        notify_waiters();
        return 0;
    }
    Exchange exchange{request.owner, request.number, request.renewal, request.at_exit};
    exchange.set_button(nullptr, false);
    bool was_linked = is_linked();
    LinkSettings settings;
    call_on_ui_thread([&settings] {
        const ServerConfig& c = server_config;
        settings.membername = c.Membername;
        settings.password = c.Password;
        settings.host = c.ServiceHost;
        settings.domain = service_domain(c);
        settings.prefix = public_url_prefix(c);
        settings.port = c.WSPort;
        // The certificate the program makes itself would meet every visitor with a warning: the
        // public address leads to HTTPS only with one a CA issued (the user's or the ACME service's).
        settings.secure_port = tls_certificate_is_issued() ? secure_port_in_use() : 0;
        settings.service_port = c.ServicePort;
        settings.view_level = c.ViewLevel;
        settings.info_checksum = static_cast<int32_t>(c.LastInfoChecksum);
        settings.alert_checksum = static_cast<int32_t>(c.LastAlertChecksum);
    });

    bool succeeded = false;
    std::string result = run_exchange(exchange, settings, was_linked, &succeeded);
    if (!result.empty()) exchange.set_status(result);
    update_schedule(request, was_linked, succeeded);

    bool now_linked = is_linked();
    // Not linked now (an unlink, or a link that failed): with the setting at 1 the router's port
    // closes at once rather than at the watcher's next pass.
    if (!now_linked) {
        end_router_port_for_link();
        keep_router_port(nullptr, boot_clock_ms());
    }
    Window* owner = request.owner;
    int notify = request.notify;
    // A renewal changes neither the picture nor the button, and tells nobody.
    if (!request.renewal) {
        call_on_ui_thread([&exchange, owner, now_linked, notify] {
            if (exchange.forgotten()) return;
            draw_picture(owner, main_link_picture, now_linked ? bitmap_linked : bitmap_not_linked);
            if (notify) post_message(owner, now_linked ? WMU_FIRST_LINK_DONE : WMU_FIRST_LINK_FAILED, 0, 0);
            enable_control(owner, main_link_button, true);
        });
    }
    busy = false;
    // Before this exchange counts as ended, so that a wait for exchanges also waits for the one
    // that waited for it.
    if (request.renewal) call_on_ui_thread(end_renewal);
    --exchanges_under_way;
    notify_waiters();
    return 0;
}

// How long the exit waits for a link still on its way before its own unlink.
constexpr int exit_link_wait_ms = 5000;

static bool link_sent_or_ended(void*) { return !busy || exchanges_in_notices.load() > 0; }

void unlink_at_exit(Window* owner) {
    notices_stopped = true;
    close_version_announcement();
    if (!server_config.CheckoutAtExit) return;
    // A link on its way to the service (the start's, say) ends first: the unlink follows it instead
    // of being turned away by it, or of finding the computer not linked yet.
    if (busy && exchanges_in_notices.load() == 0) wait_delivering_sent_messages(link_sent_or_ended, nullptr, exit_link_wait_ms);
    if (!is_linked()) return;
    // An exchange on its way to the service is waited for as any start waits for it (a renewal's
    // registration must not arrive after the unlink); one that only shows its notices is not.
    if (renewal_running && exchanges_in_notices.load() == 0) {
        waiting_request = LinkRequest{owner, 1, 0, false, 0, true};
        return;
    }
    if (busy && exchanges_in_notices.load() == 0) return;
    if (server_config.Membername[0] == '\0' || server_config.Password[0] == '\0' || !has_directory_service()) return;
    ++exchanges_under_way;
    if (!start_detached_thread(link_thread,
                               new LinkRequest{owner, 1, ++exchanges_started, false, boot_clock_ms(), true}))
        --exchanges_under_way;
}

// At the end of the program an exchange held in its notices (a box the user has not closed yet)
// does not keep the settings from being saved.
static bool no_link_thread(void*) { return exchanges_under_way.load() == 0; }

bool wait_for_link_threads(int timeout_ms) { return wait_delivering_sent_messages(no_link_thread, nullptr, timeout_ms); }

static bool no_exchange_under_way(void*) {
    int under_way = exchanges_under_way.load();
    return under_way == 0 || (notices_stopped && under_way == exchanges_in_notices.load());
}

bool wait_for_link_exchange(int timeout_ms, bool forget_windows) {
    bool ended = wait_delivering_sent_messages(no_exchange_under_way, nullptr, timeout_ms);
    if (forget_windows) {
        forgotten_up_to = exchanges_started;
        // The windows are going: nothing starts any more, not even what waited for a renewal.
        waiting_request.reset();
        renewals_stopped = true;
    }
    return ended;
}
