#include "platform/shell_links.h"

// Desktops here read desktop entries, which the installer writes itself.
bool shortcuts_are_shell_links() { return false; }

bool write_shell_link(const char*, const char*, const char*, const char*) { return false; }
