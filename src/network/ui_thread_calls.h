// Handing work of the link exchange to the user-interface thread: the exchange's own thread leaves
// the windows and the settings record to that thread.
#pragma once

#include <functional>

// Runs `work` on the user-interface thread and returns when it is done (at once on that thread).
void call_on_ui_thread(const std::function<void()>& work);
// Queues `work` for the user-interface thread's loop and returns at once.
void post_to_ui_thread(std::function<void()> work);
