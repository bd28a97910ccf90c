// Running a piece of the link exchange on the user-interface thread: the exchange's own thread may
// not touch windows or the settings record, so it hands such work over and waits for it.
#pragma once

#include <functional>

// Runs `work` on the user-interface thread and returns when it is done (at once on that thread).
// Like every sent message it is delivered while that thread sits in a modal dialog, a message box
// or a wait that delivers sent messages.
void run_on_ui_thread(const std::function<void()>& work);
// Queues `work` for the user-interface thread's loop and returns at once.
void post_to_ui_thread(std::function<void()> work);
