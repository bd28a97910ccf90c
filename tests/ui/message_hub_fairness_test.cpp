// Workers that send again as soon as they are answered must not keep a posted message (such as
// WMU_SHUTDOWN) from the user-interface thread for as long as they keep sending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ui/console_backend.h"
#include "ui/message_hub.h"

namespace {

std::atomic<bool> posted_handled{false};

// A report takes a while (logging, a display), so that the senders queue up behind it.
intptr_t fairness_proc(Window*, unsigned message, uintptr_t, intptr_t) {
    if (message == 1000) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (message == 2000) {
        posted_handled = true;
        quit_message_loop(0);
    }
    return 0;
}

TEST(MessageHubFairness, PostedMessagesGetThroughASteadyStreamOfSentOnes) {
    set_ui_backend(console_backend());
    Window* w = create_window(fairness_proc, nullptr);
    posted_handled = false;
    std::atomic<bool> stop{false};
    static std::atomic<int> senders_done;
    senders_done = 0;
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&] {
            while (!stop) send_message(w, 1000, 0, 0);
            senders_done++;
            notify_waiters();
        });
    // The watchdog ends the stream after a while, so that a starving hub fails instead of hanging.
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !posted_handled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    post_message(w, 2000, 0, 0);
    bool handled_while_sending = false;
    std::thread observer([&] {
        while (!posted_handled && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handled_while_sending = posted_handled && !stop;
    });
    run_message_loop();
    observer.join();
    stop = true;
    // The senders still waiting are answered while this thread waits for all of them to end.
    EXPECT_TRUE(wait_delivering_sent_messages([](void*) { return senders_done == 8; }, nullptr, 30000));
    for (auto& t : senders) t.join();
    watchdog.join();
    EXPECT_TRUE(handled_while_sending);
    destroy_window(w);
}

}  // namespace
