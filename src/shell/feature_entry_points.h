// Where the shell finds the entry points of features that live elsewhere: the directory network's
// (link, unlink, network setup, new member account) are its own; the options sheet is in
// shell/options/options_sheet.h and the installer is reached through shell/installer_entry.h.
#pragma once

#include "network/link_exchange.h"
#include "network/network_dialogs.h"
