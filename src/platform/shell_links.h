// Shortcuts in the system's own form where that is not a desktop entry file: shell links (.lnk) on
// Windows, which Explorer, the Start menu and the Startup folder read.
#pragma once

// True when the system's shortcuts are shell links.
bool shortcuts_are_shell_links();
// Writes the link at `path` (ending in ".lnk") that starts `target` with `arguments` (empty for
// none) in the target's folder, with `description` and the target's own icon. False when it could
// not be written, or where shortcuts are not shell links.
bool write_shell_link(const char* path, const char* target, const char* arguments, const char* description);
