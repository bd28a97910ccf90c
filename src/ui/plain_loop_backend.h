// The loop the console and headless backends share: the user-interface thread sleeps on a
// condition until a message arrives or the loop is told to end, then dispatches what is queued.
// Modal dialogs run the same loop until their procedure ends them. Backends only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ui/message_hub.h"
#include "ui/ui_backend.h"

class PlainLoopBackend : public UiBackend {
public:
    using Clock = std::chrono::steady_clock;

    void wake() override;
    // Ends the innermost loop: a modal dialog in it returns 0, the quit stays asked for and ends
    // the main loop too. A quit asked for before the main loop runs ends it at once.
    int run_loop() override;
    void quit_loop(int code) override;
    int run_modal(Window* window) override;

protected:
    // When the loop should wake without a message (Clock::time_point::max() for never), and what
    // it does each time it woke; the main loop's last turn passes final_turn. Lock not held.
    virtual Clock::time_point next_timer() { return Clock::time_point::max(); }
    virtual void after_dispatch(bool final_turn) { (void)final_turn; }
    // A modal dialog found nothing to do for this long: modal_idle decides whether to give up on
    // it (true) or wait on. The defaults never give up.
    virtual Clock::duration modal_patience() { return Clock::duration::max(); }
    virtual bool modal_idle(Window* window) {
        (void)window;
        return false;
    }
    // Forgets a pending wake-up and quit (for backends that reset between tests).
    void reset_loop();
    // Whether a quit was asked for since the last call, which forgets it.
    bool take_quit();

private:
    std::mutex loop_mutex_;
    std::condition_variable loop_changed_;
    bool woken_ = false;
    bool quit_ = false;
    int code_ = 0;
};
