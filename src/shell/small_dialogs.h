// The About box and the Exit question, modal on the caller's thread.
#pragma once

#include "ui/message_hub.h"

// The About box (dialog 123), modal; returns 0.
int show_about_box(Window* owner);
// The Exit question (dialog 125), modal: 1 to exit, 0 to stay. Sets AskBeforeClosing from its check box.
int ask_exit_question(Window* owner);
