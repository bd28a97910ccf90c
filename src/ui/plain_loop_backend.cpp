/*
 * Lets the user-interface thread sleep on one condition variable until a flag set under
 * loop_mutex_ or a timer releases it, then dispatches what is queued. wake and quit_loop set the
 * flags. run_modal looks at quit_ without clearing it, so one quit passes through nested dialogs
 * and still reaches run_loop, which takes it.
 */
#include "ui/plain_loop_backend.h"

#include "ui/window_state.h"

void PlainLoopBackend::wake() {
    std::lock_guard lock(loop_mutex_);
    woken_ = true;
    loop_changed_.notify_one();
}

// The backend's own hooks are asked with the loop's lock not held, as they take locks of their own.
int PlainLoopBackend::run_loop() {
    for (;;) {
        Clock::time_point timer = next_timer();
        std::unique_lock lock(loop_mutex_);
        auto ready = [this] { return woken_ || quit_; };
        if (timer == Clock::time_point::max()) loop_changed_.wait(lock, ready);
        else loop_changed_.wait_until(lock, timer, ready);
        if (quit_) {
            quit_ = false;
            int code = code_;
            lock.unlock();
            after_dispatch(true);
            return code;
        }
        // Cleared before dispatching: a wake that comes during the dispatch stays recorded and the
        // next wait returns at once.
        woken_ = false;
        lock.unlock();
        dispatch_pending_messages();
        after_dispatch(false);
    }
}

void PlainLoopBackend::quit_loop(int code) {
    std::lock_guard lock(loop_mutex_);
    quit_ = true;
    code_ = code;
    loop_changed_.notify_one();
}

int PlainLoopBackend::run_modal(Window* window) {
    WindowState& state = window_state(window);
    for (;;) {
        // What was queued before the dialog opened is handled first: it may be what ends it.
        dispatch_pending_messages();
        after_dispatch(false);
        if (state.ended) return state.result;
        Clock::duration patience = modal_patience();
        Clock::time_point timer = next_timer();
        std::unique_lock lock(loop_mutex_);
        if (quit_) return 0;
        auto ready = [this] { return woken_ || quit_; };
        bool patient = patience == Clock::duration::max();
        // Adding Clock::duration::max() to the present time would overflow, so endless patience
        // becomes the largest time point instead.
        Clock::time_point give_up = patient ? Clock::time_point::max() : Clock::now() + patience;
        Clock::time_point until = timer < give_up ? timer : give_up;
        bool woke = until == Clock::time_point::max() ? (loop_changed_.wait(lock, ready), true)
                                                      : loop_changed_.wait_until(lock, until, ready);
        if (quit_) return 0;
        woken_ = false;
        // A timer that fires earlier is no reason to give up. With 500 ms of patience and a timer
        // due in 100 ms, the loop goes round after 100 ms and counts the patience afresh.
        if (!woke && !patient && Clock::now() >= give_up) {
            lock.unlock();
            if (modal_idle(window)) return state.ended ? state.result : -1;
        }
    }
}

void PlainLoopBackend::reset_loop() {
    std::lock_guard lock(loop_mutex_);
    woken_ = false;
    quit_ = false;
}

bool PlainLoopBackend::take_quit() {
    std::lock_guard lock(loop_mutex_);
    bool asked = quit_;
    quit_ = false;
    return asked;
}
