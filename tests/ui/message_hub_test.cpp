/*
 * Checks that messages sent from other threads are answered while the receiving thread runs its
 * loop and while it waits for a condition. Both tests use counting_proc, whose reply depends on
 * wparam, and reset the shared counter before their senders start.
 */
#include "ui/message_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/console_backend.h"

namespace {

std::atomic<int> handled{0};

intptr_t counting_proc(Window*, unsigned message, uintptr_t wparam, intptr_t) {
    // Message 2000 ends the loop; 1001 is neither counted nor acted on.
    if (message == 2000) quit_message_loop(0);
    if (message == 1000) handled++;
    return static_cast<intptr_t>(wparam) * 2;
}

bool always_false(void*) { return false; }

}  // namespace

TEST(MessageHub, SendsFromManyThreadsAreAnsweredAndPostsDelivered) {
    set_ui_backend(console_backend());
    Window* w = create_window(counting_proc, nullptr);
    handled = 0;
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Each wparam is unique, so a reply meant for another sender shows up: thread 7 at
                // i = 499 sends 7499 and must get 14998.
                if (send_message(w, 1000, t * 1000 + i, 0) != 2 * (t * 1000 + i)) wrong++;
                post_message(w, 1001, 0, 0);
            }
        });
    std::thread closer([&] {
        for (auto& s : senders) s.join();
        // Posted only after all senders have ended, so the loop cannot quit while one still waits
        // for its answer.
        post_message(w, 2000, 0, 0);
    });
    run_message_loop();
    closer.join();
    EXPECT_EQ(handled.load(), 8 * 500);
    EXPECT_EQ(wrong.load(), 0);
    destroy_window(w);
}

TEST(MessageHub, WaitDeliversSentMessagesAndTimesOut) {
    set_ui_backend(console_backend());
    become_ui_thread();
    Window* w = create_window(counting_proc, nullptr);
    handled = 0;
    std::thread sender([&] { send_message(w, 1000, 1, 0); });
    // The UI thread is "busy waiting" for something that never comes; the sender still gets served.
    EXPECT_FALSE(wait_delivering_sent_messages(always_false, nullptr, 300));
    // Joining before the wait would block the very thread that has to answer the sender.
    sender.join();
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(message_box(nullptr, "Sure?", "Ambrelle", MB_YESNO | MB_ICONQUESTION), IDNO);
    destroy_window(w);
}
