// The help of every window: the topic of a dialog and the question that F1 brings.
#pragma once

#include "ui/message_hub.h"

// The help topic of a dialog number; "" for a dialog without one.
const char* help_topic(int dialog);
// Asks whether to open the dialog's help page and opens it on Yes: the directory service's page
// when a service is set up, else the copy installed with the program.
void offer_online_help(Window* owner, int dialog);
