// The backend of console mode: a plain loop on the calling thread; message boxes are printed on
// stderr and every question is answered No, since nobody is there to answer it.
#pragma once

#include "ui/message_hub.h"

UiBackend* console_backend();
