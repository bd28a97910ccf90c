// Starting the user's programs (browser, editor, the desktop's opener) without a shell: the program
// is looked up in PATH and gets its arguments exactly as given, so an address or a file name can
// never become a command.
#pragma once

// Starts `program` with the null-terminated argument list `arguments` (not counting the program
// itself) and does not wait for it. Returns true when the program could be started.
bool launch_program(const char* program, const char* const* arguments);

// Starts the desktop's opener on `target` (an address, a mailto text or a file) and waits up to
// wait_ms for its verdict: true when it exited with 0 or is still busy opening, false when it could
// not be started or reported failure. The opener is $AMBRELLE_OPENER when set, else "xdg-open".
bool open_with_desktop(const char* target, int wait_ms);

// Name of the opener open_with_desktop uses.
const char* desktop_opener();

// The system's own viewer of plain text where the system has one that is always there (Notepad on
// Windows), to open the access log with; null where the desktop's opener chooses.
const char* plain_text_viewer();
