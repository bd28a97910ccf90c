// Hands the installer's entry points to the shell (the tray's Uninstall, "-u", "-su" and the
// installation run of a first start); the program's main calls it before anything else.
#pragma once

void register_installer();
