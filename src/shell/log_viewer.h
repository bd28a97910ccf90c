// The access log's viewer.
#pragma once

#include "ui/message_hub.h"

// Opens LogFilename in the user's editor ($VISUAL, else the desktop's opener).
void view_log(Window* owner);
