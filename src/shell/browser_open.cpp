/*
 * Offers an address to the desktop's opener first, then to the program in
 * server_config.BrowserExecutable, which the picker fills and the launch loop reads again on each
 * pass, and shows the address as text when neither opened it.
 */
#include "shell/browser_open.h"

#include <cstring>
#include <string>

#include "core/server_config.h"
#include "platform/program_launch.h"
#include "ui/toolkit.h"

// Cuts the text to capacity - 1 bytes and ends it with a zero: a field of 260 bytes keeps the
// first 259 of 300. The capacity must be at least 1, since 0 would wrap around.
static void copy_bounded(char* field, size_t capacity, const std::string& text) {
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// False when the picker is cancelled, which leaves the setting as it was, or when the chosen path
// is empty.
static bool choose_browser(Window* owner) {
    std::string path = server_config.BrowserExecutable;
    // Programs on this platform carry no extension, so every file is offered.
    if (!choose_file_dialog(owner, "Select File", "Programs", "*", &path)) return false;
    copy_bounded(server_config.BrowserExecutable, sizeof server_config.BrowserExecutable, path);
    return server_config.BrowserExecutable[0] != '\0';
}

void open_in_browser(Window* owner, const char* address) {
    if (!address) return;
    if (open_with_desktop(address, opener_wait_ms)) return;
    // The picker's result is not needed here: after a cancel the setting is still empty, which
    // skips the loop.
    if (server_config.BrowserExecutable[0] == '\0' &&
        message_box(owner, "No default web browser found!\n\nDo you want to specify one?", "Browser Not Found",
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
        choose_browser(owner);
    bool opened = false;
    while (!opened && server_config.BrowserExecutable[0] != '\0') {
        const char* arguments[] = {address, nullptr};
        opened = launch_program(server_config.BrowserExecutable, arguments);
        if (opened) break;
        if (message_box(owner, "Unable to open specified web browser found!\n\nDo you want to specify another one?",
                        "Browser Not Found", MB_YESNO | MB_ICONQUESTION) != IDYES)
            break;
        if (!choose_browser(owner)) break;
    }
    if (opened) return;
    std::string text = "Please manually browse to the following page:\n\n";
    text += address;
    message_box(owner, text.c_str(), "Start Browser Error", MB_OK | MB_ICONWARNING);
}
