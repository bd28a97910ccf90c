// Entry points of features that are not part of the program yet: the uninstaller. Each does nothing
// for now and reports that nothing happened; the feature replaces its entry point here when it
// arrives. The directory network's entry points (link, unlink, network setup, new member account)
// are its own, declared in the headers included here.
#pragma once

#include "network/link_exchange.h"
#include "network/network_dialogs.h"

struct Window;

// Asks, shuts the program down and starts the second stage; returns 1 when the second stage started.
int uninstall_program(Window* owner);
void uninstall_second_stage();
