// The dial-up watcher: its passes against a connection the test switches, its thread, and a start
// of the watcher meeting the user's Start on the real server.
#include "shell/dialup_watcher.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/link_exchange.h"
#include "platform/auto_reset_event.h"
#include "platform/threads.h"
#include "server/server_lifecycle.h"
#include "shell/dialog_layouts.h"
#include "shell/main_window.h"
#include "shell/program_startup.h"
#include "support/e2e.h"
#include "support/fake_directory_service.h"
#include "support/temp_folder.h"
#include "ui/headless_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

constexpr const char* lost_connection_text =
    "You did not \"unlink\" before disconnecting!\n\nYou should press the \"Unlink\" button so\n"
    "that people know you are offline!";

// The world as the watcher sees it through its calls; what it did, in order.
struct World {
    std::atomic<bool> connection{false};
    std::atomic<int> asked{0};
    std::atomic<bool> linked{false};
    std::atomic<bool> start_runs_server{true};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> actions;
    void note(const std::string& action) {
        std::lock_guard lock(mutex);
        actions.push_back(action);
        changed.notify_all();
    }
    void asked_once_more() {
        std::lock_guard lock(mutex);
        ++asked;
        changed.notify_all();
    }
    // Waits at most 10 s for the condition; returns it.
    template <typename Condition>
    bool wait_until(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), condition);
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        result.swap(actions);
        return result;
    }
};
World* world = nullptr;

// The answer is taken before the question is counted: a test that changes the connection once it
// sees a question has then changed what the next question finds.
int fake_connected() {
    int answer = world->connection ? 1 : 0;
    world->asked_once_more();
    notify_waiters();
    return answer;
}
void fake_start(Window*) {
    world->note("start");
    if (world->start_runs_server) server_running = true;
}
void fake_link(Window*, int notify) { world->note("link " + std::to_string(notify)); }
bool fake_is_linked() { return world->linked; }
void fake_forget_network_link() {
    world->note("not linked");
    world->linked = false;
    notify_waiters();
}

const DialupWatcherCalls fake_calls{fake_connected, fake_start, fake_link, fake_is_linked, fake_forget_network_link};

intptr_t quiet_window(Window*, unsigned, uintptr_t, intptr_t) { return 0; }

class DialupWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_headless_backend();
        become_ui_thread();
        world = &state;
        server_running = false;
        shutting_down = false;
        first_run_browse = first_run_account = false;
        server_config = ServerConfig{};
        publish_config();
        window = create_window(quiet_window, nullptr);
        set_control_text(window, main_network_status, "You are now linked");
        set_control_text(window, main_link_button, "Unlink");
        watcher = DialupWatcher{window, fake_calls, false};
    }
    void TearDown() override {
        stop_dialup_watcher();
        server_running = false;
        first_run_browse = first_run_account = false;
        destroy_window(window);
        world = nullptr;
    }
    void settings(uint32_t start_at_connect, uint32_t link_at_connect) {
        server_config.StartServerAtConnect = start_at_connect;
        server_config.CheckinAtConnect = link_at_connect;
        publish_config();
    }
    void passes(int count) {
        for (int i = 0; i < count; ++i) dialup_watcher_pass(&watcher);
    }

    World state;
    Window* window = nullptr;
    DialupWatcher watcher{};
};

TEST_F(DialupWatcherTest, WithBothSettingsOffTheConnectionIsNeverAsked) {
    state.connection = true;
    passes(5);
    EXPECT_EQ(state.asked, 0);
    EXPECT_TRUE(state.taken().empty());
    EXPECT_FALSE(watcher.seen_connected);
}

TEST_F(DialupWatcherTest, AConnectionUpAtStartStartsTheServerOnceAtTheFirstPass) {
    settings(1, 0);
    state.connection = true;
    passes(1);
    EXPECT_EQ(state.taken(), std::vector<std::string>{"start"});
    EXPECT_TRUE(watcher.seen_connected);
    // A start that failed is not tried again while the connection lasts.
    server_running = false;
    passes(3);
    EXPECT_TRUE(state.taken().empty());
    EXPECT_EQ(state.asked, 4);
}

TEST_F(DialupWatcherTest, AConnectionComingUpStartsThenLinksOnlyWhatIsNotAlreadySo) {
    struct Case {
        const char* what;
        bool running, linked;
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {"stopped, not linked", false, false, {"start", "link 0"}},
        {"running already", true, false, {"link 0"}},
        {"linked already", false, true, {"start"}},
        {"running and linked", true, true, {}},
    };
    settings(1, 1);
    for (const Case& c : cases) {
        watcher.seen_connected = false;
        server_running = c.running;
        state.linked = c.linked;
        state.connection = false;
        passes(1);
        state.connection = true;
        passes(2);
        EXPECT_EQ(state.taken(), c.actions) << c.what;
    }
}

TEST_F(DialupWatcherTest, ADropWhileNotLinkedShowsNothingAndTheNextConnectionActsAgain) {
    settings(1, 1);
    state.connection = true;
    passes(1);
    EXPECT_EQ(state.taken(), (std::vector<std::string>{"start", "link 0"}));
    state.connection = false;
    passes(2);
    EXPECT_FALSE(watcher.seen_connected);
    EXPECT_TRUE(state.taken().empty());
    EXPECT_EQ(control_text(window, main_network_status), "You are now linked");
    EXPECT_TRUE(drawn_pictures(window, main_link_picture).empty());
    server_running = false;
    state.connection = true;
    passes(1);
    EXPECT_EQ(state.taken(), (std::vector<std::string>{"start", "link 0"}));
}

TEST_F(DialupWatcherTest, ADropWhileLinkedWarnsAndShowsNotLinkedButLeavesTheLinkButton) {
    settings(0, 1);
    state.connection = true;
    passes(1);
    EXPECT_EQ(state.taken(), std::vector<std::string>{"link 0"});
    state.linked = true;  // the exchange succeeded
    state.connection = false;
    passes(1);
    EXPECT_EQ(state.taken(), std::vector<std::string>{"not linked"});
    EXPECT_FALSE(state.linked);
    EXPECT_EQ(control_text(window, main_network_status), lost_connection_text);
    EXPECT_EQ(drawn_pictures(window, main_link_picture), std::vector<int>{bitmap_stopped});
    EXPECT_EQ(control_text(window, main_link_button), "Unlink");
    // Said once: the next passes without a connection are quiet.
    passes(2);
    EXPECT_TRUE(state.taken().empty());
    EXPECT_EQ(drawn_pictures(window, main_link_picture).size(), 1u);
}

TEST_F(DialupWatcherTest, AFirstStartKeepsItIdle) {
    settings(1, 1);
    state.connection = true;
    // "-c": for the whole run.
    first_run_account = true;
    first_run_browse = true;
    passes(3);
    first_run_browse = false;  // the first link succeeded; "-c" still holds
    passes(3);
    EXPECT_EQ(state.asked, 0);
    EXPECT_TRUE(state.taken().empty());
    // "-b": until the first link of that start succeeded.
    first_run_account = false;
    first_run_browse = true;
    passes(2);
    EXPECT_EQ(state.asked, 0);
    first_run_browse = false;
    passes(1);
    EXPECT_EQ(state.taken(), (std::vector<std::string>{"start", "link 0"}));
}

TEST_F(DialupWatcherTest, SwitchingCheckinAtConnectOnWhileConnected) {
    // Idle with both off, the watcher never saw the connection: switched on, it comes up.
    state.connection = true;
    passes(2);
    settings(0, 1);
    passes(1);
    EXPECT_EQ(state.taken(), std::vector<std::string>{"link 0"});

    // With StartServerAtConnect on, the connection was seen: the switch waits for the next one.
    watcher.seen_connected = false;
    settings(1, 0);
    server_running = true;
    passes(1);
    settings(1, 1);
    passes(2);
    EXPECT_TRUE(state.taken().empty());
    state.connection = false;
    passes(1);
    state.connection = true;
    passes(1);
    EXPECT_EQ(state.taken(), std::vector<std::string>{"link 0"});
}

TEST_F(DialupWatcherTest, IdlePassesKeepWhatTheLastCheckSaw) {
    settings(1, 0);
    state.connection = true;
    passes(1);
    EXPECT_EQ(state.taken(), std::vector<std::string>{"start"});
    // Switched off and on again while the same connection stays: nothing new came up.
    settings(0, 0);
    passes(2);
    settings(1, 0);
    server_running = false;
    passes(1);
    EXPECT_TRUE(state.taken().empty());
    EXPECT_TRUE(watcher.seen_connected);
}

// The program's own calls: the linked state that a drop clears is the network client's, after a
// real link with a stand-in of the directory service.
TEST_F(DialupWatcherTest, ADropClearsTheNetworkClientsLinkedState) {
    FakeDirectoryService service;
    service.answer("registerip.html", service_response("OK"));
    std::strcpy(server_config.ServiceHost, "127.0.0.1");
    server_config.ServicePort = static_cast<uint32_t>(service.port());
    std::strcpy(server_config.ServiceDomain, "test.ambrelle");
    std::strcpy(server_config.Membername, "bob");
    std::strcpy(server_config.Password, "abcdefghijklm");
    settings(0, 1);
    forget_network_link();
    toggle_link(window, 0);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    ASSERT_TRUE(is_linked());

    DialupWatcherCalls calls = dialup_program_calls();
    calls.connected = fake_connected;
    watcher.calls = calls;
    state.connection = true;
    passes(1);  // linked already: nothing to do
    EXPECT_EQ(service.requests().size(), 1u);
    state.connection = false;
    passes(1);
    EXPECT_FALSE(is_linked());
    EXPECT_EQ(control_text(window, main_network_status), lost_connection_text);
}

// The thread: it passes on its own, and a stop ends it even while a pass waits for the
// user-interface thread (the shutdown sequence stops it from that thread).
intptr_t counting_window(Window*, unsigned message, uintptr_t, intptr_t) {
    if (message == WMU_START_SERVER) world->note("start on the window's thread");
    return 0;
}
Window* counting_target = nullptr;
void start_through_window(Window*) { send_message(counting_target, WMU_START_SERVER, 0, 0); }

TEST_F(DialupWatcherTest, TheThreadPassesByItselfAndAStopWaitsForAPassUnderWay) {
    settings(1, 0);
    state.connection = true;
    counting_target = create_window(counting_window, nullptr);
    DialupWatcherCalls calls = fake_calls;
    calls.start_server = start_through_window;
    ASSERT_TRUE(start_dialup_watcher(window, calls, 1));
    // The pass now waits for this thread, which has not run its loop: only the stop's wait can
    // take the watcher's message.
    ASSERT_TRUE(state.wait_until([&] { return state.asked > 0; }));
    stop_dialup_watcher();
    EXPECT_EQ(state.taken(), std::vector<std::string>{"start on the window's thread"});
    int asked = state.asked;
    stop_dialup_watcher();  // nothing left to stop
    EXPECT_EQ(state.asked, asked);
    destroy_window(counting_target);
}

bool asked_at_least_once(void*) { return world->asked > 0; }
bool no_longer_linked(void*) { return !world->linked; }

// From its own thread the watcher's warning and picture reach the window through the toolkit's
// calls for other threads, which this thread serves while it waits.
TEST_F(DialupWatcherTest, TheThreadsWarningReachesTheWindow) {
    settings(0, 1);
    state.connection = true;
    state.linked = true;
    ASSERT_TRUE(start_dialup_watcher(window, fake_calls, 1));
    ASSERT_TRUE(wait_delivering_sent_messages(asked_at_least_once, nullptr, 10000));
    state.connection = false;
    ASSERT_TRUE(wait_delivering_sent_messages(no_longer_linked, nullptr, 10000));
    stop_dialup_watcher();
    EXPECT_EQ(control_text(window, main_network_status), lost_connection_text);
    EXPECT_EQ(drawn_pictures(window, main_link_picture), std::vector<int>{bitmap_stopped});
    EXPECT_EQ(state.taken(), std::vector<std::string>{"not linked"});
}

TEST_F(DialupWatcherTest, TheThreadEndsAtShuttingDown) {
    state.connection = false;
    settings(0, 1);
    ASSERT_TRUE(start_dialup_watcher(window, fake_calls, 1));
    ASSERT_TRUE(state.wait_until([&] { return state.asked >= 3; }));
    EXPECT_TRUE(dialup_watcher_running());
    shutting_down = true;
    // The thread tells the hub's waiters when it ends.
    EXPECT_TRUE(wait_delivering_sent_messages([](void*) { return !dialup_watcher_running(); }, nullptr, 10000));
}

std::atomic<int> renewal_checks{0};
void count_renewal_check(Window*) {
    ++renewal_checks;
    notify_waiters();
}

// The watcher's thread also keeps the link alive, so it looks for a due renewal on every pass, also
// while it asks nothing about dial-up connections.
TEST_F(DialupWatcherTest, TheThreadLooksForADueRenewalOnEveryPass) {
    settings(0, 0);
    DialupWatcherCalls calls = fake_calls;
    calls.renew_link = count_renewal_check;
    ASSERT_TRUE(start_dialup_watcher(window, calls, 1));
    EXPECT_TRUE(wait_delivering_sent_messages([](void*) { return renewal_checks >= 3; }, nullptr, 10000));
    stop_dialup_watcher();
    EXPECT_EQ(state.asked, 0);
    EXPECT_NE(dialup_program_calls().renew_link, nullptr);
}

// The real start and control thread under the watcher: the main window's procedure takes the
// watcher's start, the connection and the link are the test's.
class DialupWatcherAndServer : public ::testing::Test {
protected:
    void SetUp() override {
        use_headless_backend();
        become_ui_thread();
        world = &state;
        state.connection = true;
        first_run_browse = first_run_account = false;
        shutting_down = false;
        server_running = false;
        control_thread_quit = false;
        std::ofstream(folder + "/a.txt") << "a";
        server_config = ServerConfig{};
        std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s/", folder.c_str());
        port = e2e::free_loopback_port();
        server_config.WSPort = static_cast<uint32_t>(port);
        server_config.NumWSThreads = 2;
        server_config.WSQueueDepth = 5;
        server_config.StartServerAtConnect = 1;
        publish_config();
        for (const char* name : {"startWS", "startedWS", "notStartedWS", "stopWS", "stoppedWS", "hitWS"})
            events.push_back(create_event(name));
        window = create_window(main_window_proc, nullptr);
        calls = dialup_program_calls();
        calls.connected = fake_connected;
        calls.link_network = fake_link;
        calls.is_linked = fake_is_linked;
        calls.forget_network_link = fake_forget_network_link;
    }
    void TearDown() override {
        stop_dialup_watcher();
        for (AutoResetEvent* event : events) close_event(event);
        destroy_window(window);
        server_running = false;
        control_thread_quit = false;
        world = nullptr;
    }

    World state;
    TempFolder temp{"ambrelle-watcher"};
    const std::string& folder = temp.path();
    int port = 0;
    std::vector<AutoResetEvent*> events;
    Window* window = nullptr;
    DialupWatcherCalls calls{};
};

// The user presses Start; while that start waits for the server's answer, a connection comes up and
// the watcher starts too. The watcher's start reaches the user-interface thread inside the user's
// wait; the control thread is held back until it has been dealt with, so the two always meet.
TEST_F(DialupWatcherAndServer, TheWatchersStartAndTheUsersStartLeaveOneRunningServer) {
    DialupWatcher watcher{window, calls, false};

    std::mutex mutex;
    std::condition_variable changed;
    bool pass_done = false, user_start_done = false;
    std::string fault;
    std::thread server_side([&] {
        // The user's "startWS": taken here, given to the control thread once the watcher is through.
        if (!event_wait(find_event("startWS"), 10000)) {
            fault = "the user's start never asked the control thread";
            return;
        }
        std::thread watcher_thread([&] {
            dialup_watcher_pass(&watcher);
            std::lock_guard lock(mutex);
            pass_done = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return pass_done; })) {
            fault = "the watcher's start ran inside the user's start and waited for an answer of its own";
            // Answer both waits so that the test ends.
            while (!pass_done || !user_start_done) {
                lock.unlock();
                event_set(find_event("startedWS"));
                notify_waiters();
                lock.lock();
                changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return pass_done && user_start_done; });
            }
            lock.unlock();
            watcher_thread.join();
            return;
        }
        lock.unlock();
        watcher_thread.join();
        event_set(find_event("startWS"));
        start_detached_thread(server_control_thread, window);
    });

    start_server(window);  // the user's Start
    {
        std::lock_guard lock(mutex);
        user_start_done = true;
        changed.notify_all();
    }
    server_side.join();
    EXPECT_EQ(fault, "");
    if (fault.empty()) {
        EXPECT_TRUE(server_running);
        EXPECT_EQ(control_text(window, control_start_stop), "Stop");
        EXPECT_EQ(e2e::get(port, "/a.txt").status, 200);
        // Nothing more is asked of the control thread: one start, one answer.
        EXPECT_FALSE(event_try_wait(find_event("startWS")));
        EXPECT_FALSE(event_try_wait(find_event("startedWS")));
        // And it still answers in step: the stop is confirmed and ends it.
        stop_server(window, 1);
        EXPECT_FALSE(server_running);
        EXPECT_NE(e2e::get(port, "/a.txt").status, 200);
    }
}

bool seen_passes(void* count) { return world->asked >= *static_cast<int*>(count); }

// A start that fails (another program holds the port) shows its message through the main window,
// from the watcher's thread, once: the watcher does not try again while the connection stays up.
TEST_F(DialupWatcherAndServer, AFailedStartShowsItsMessageOnceAndIsNotRetried) {
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_TRUE(start_detached_thread(server_control_thread, window));

    ASSERT_TRUE(start_dialup_watcher(window, calls, 1));
    int passes = 20;
    EXPECT_TRUE(wait_delivering_sent_messages(seen_passes, &passes, 10000));
    stop_dialup_watcher();
    std::vector<MessageBoxRecord> boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Ambrelle Startup Error");
    EXPECT_EQ(control_text(window, control_server_status), "Another webserver is running on our port!");
    EXPECT_FALSE(server_running);

    // The port freed, the user's Start works, and its stop ends the control thread.
    ::close(busy);
    start_server(window);
    EXPECT_TRUE(server_running);
    stop_server(window, 1);
    EXPECT_FALSE(server_running);
}

}  // namespace
