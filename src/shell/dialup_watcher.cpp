#include "shell/dialup_watcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/link_exchange.h"
#include "network/port_mapping.h"
#include "platform/dialup_query.h"
#include "platform/threads.h"
#include "server/server_lifecycle.h"
#include "shell/desktop_window.h"
#include "shell/dialog_layouts.h"
#include "shell/main_window_state.h"
#include "shell/program_startup.h"
#include "ui/message_hub.h"

constexpr int watch_period_ms = 5000;
constexpr int stop_wait_ms = 20000;

static void renew_link_now_if_due(Window* main_window) { renew_link_if_due(main_window, boot_clock_ms()); }
static void keep_router_port_now(Window* main_window) { keep_router_port(main_window, boot_clock_ms()); }

DialupWatcherCalls dialup_program_calls() {
    // The network client's own state, read and cleared as one.
    return DialupWatcherCalls{dialup_connected, start_server, link_network, is_linked, forget_network_link,
                              renew_link_now_if_due, keep_router_port_now, release_router_port};
}

void dialup_watcher_pass(DialupWatcher* watcher) {
    std::shared_ptr<const ServerConfig> config = current_config();
    bool start_at_connect = config->StartServerAtConnect != 0;
    bool link_at_connect = config->CheckinAtConnect != 0;
    if (first_run_browse || first_run_account || (!start_at_connect && !link_at_connect)) return;
    Window* window = watcher->main_window;
    if (watcher->calls.connected()) {
        if (watcher->seen_connected) return;
        // A failed start shows its own message and is not tried again while this connection lasts.
        if (start_at_connect && !server_running) watcher->calls.start_server(window);
        if (link_at_connect && !watcher->calls.is_linked()) watcher->calls.link_network(window, 0);
        watcher->seen_connected = true;
        return;
    }
    // The connection went away without an unlink: the registration now leads nowhere. The Link
    // button keeps its caption until the next exchange sets it.
    if (watcher->seen_connected && watcher->calls.is_linked()) {
        set_control_text(window, main_network_status,
                         "You did not \"unlink\" before disconnecting!\n\nYou should press the \"Unlink\" button so\n"
                         "that people know you are offline!");
        paint_status_picture(window, main_link_picture, bitmap_stopped);
        watcher->calls.forget_network_link();
    }
    watcher->seen_connected = false;
}

namespace {

// The running watcher, shared by its thread and by start and stop (which run on the thread that
// owns the main window). The thread is detached, so that a program ending some other way than
// through its shutdown sequence is not stopped by a thread nobody joined.
struct WatcherRun {
    DialupWatcher watcher;
    int period_ms;
    std::mutex mutex;
    std::condition_variable wake;  // the thread's sleep, and the end for a waiter on another thread
    bool stop_requested = false;
    std::atomic<bool> ended{false};
};

std::shared_ptr<WatcherRun> current_run;

bool has_ended(void* run) { return static_cast<WatcherRun*>(run)->ended.load(); }

}  // namespace

int dialup_watcher_thread(void* argument) {
    // The thread's own share of the record, handed over by start_dialup_watcher.
    std::unique_ptr<std::shared_ptr<WatcherRun>> share(static_cast<std::shared_ptr<WatcherRun>*>(argument));
    WatcherRun* run = share->get();
    std::unique_lock lock(run->mutex);
    while (!shutting_down && !run->stop_requested) {
        lock.unlock();
        dialup_watcher_pass(&run->watcher);
        // The watcher's thread wakes every few seconds in every mode of the program anyway, so it also
        // keeps the link alive; the renewal itself runs on a thread of its own.
        if (run->watcher.calls.renew_link) run->watcher.calls.renew_link(run->watcher.main_window);
        if (run->watcher.calls.keep_router_port) run->watcher.calls.keep_router_port(run->watcher.main_window);
        lock.lock();
        run->wake.wait_for(lock, std::chrono::milliseconds(run->period_ms), [run] { return run->stop_requested; });
    }
    // The router's port closes with the program, before the stop's wait for this thread ends.
    if (run->watcher.calls.release_router_port) {
        lock.unlock();
        run->watcher.calls.release_router_port();
        lock.lock();
    }
    run->ended = true;
    run->wake.notify_all();
    lock.unlock();
    notify_waiters();
    return 0;
}

bool start_dialup_watcher(Window* main_window) {
    return start_dialup_watcher(main_window, dialup_program_calls(), watch_period_ms);
}

bool start_dialup_watcher(Window* main_window, const DialupWatcherCalls& calls, int period_ms) {
    // Only a program that opens its main window again (the tests) meets an earlier watcher.
    stop_dialup_watcher();
    auto run = std::make_shared<WatcherRun>();
    run->watcher = DialupWatcher{main_window, calls, false};
    run->period_ms = period_ms;
    auto share = std::make_unique<std::shared_ptr<WatcherRun>>(run);
    try {
        std::thread(dialup_watcher_thread, share.get()).detach();
    } catch (const std::system_error&) {
        return false;
    }
    share.release();  // the thread's now
    current_run = std::move(run);
    return true;
}

bool dialup_watcher_running() { return current_run && !current_run->ended; }

void stop_dialup_watcher() {
    if (!current_run) return;
    WatcherRun* run = current_run.get();
    bool on_ui_thread = is_ui_thread();
    {
        std::unique_lock lock(run->mutex);
        run->stop_requested = true;
        run->wake.notify_all();
        if (!on_ui_thread)
            run->wake.wait_for(lock, std::chrono::milliseconds(stop_wait_ms), [run] { return run->ended.load(); });
    }
    if (on_ui_thread) wait_delivering_sent_messages(has_ended, run, stop_wait_ms);
    // A thread still inside a pass after the wait keeps its share and ends with its pass.
    current_run.reset();
}
