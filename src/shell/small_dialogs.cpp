#include "shell/small_dialogs.h"

#include <cstdio>

#include "core/server_config.h"
#include "shell/dialog_layouts.h"
#include "shell/online_help.h"
#include "ui/toolkit.h"

static intptr_t about_box_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    char text[64];
    switch (message) {
    case WM_INITDIALOG:
        std::snprintf(text, sizeof text, "Ambrelle Webserver (version %d.%02d)", major_version, minor_version);
        set_control_text(dialog, control_about_version, text);
        std::snprintf(text, sizeof text, "Released on %s", "December 3, 1999");
        set_control_text(dialog, control_about_released, text);
        return 1;
    case WM_COMMAND:
        if ((wparam & 0xFFFF) == IDCANCEL) end_dialog(dialog, 0);
        return 1;
    case WM_HELP:
        offer_online_help(dialog, 123);
        return 1;
    default:
        return 0;
    }
}

int show_about_box(Window* owner) {
    dialog_box(&about_box_layout, owner, about_box_proc, nullptr);
    return 0;
}

static intptr_t exit_question_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    switch (message) {
    case WM_INITDIALOG:
        check_control(dialog, control_dont_ask_again, false);
        return 1;
    case WM_COMMAND: {
        int command = static_cast<int>(wparam & 0xFFFF);
        if (command != IDYES && command != IDNO) return 1;  // Escape and the close box keep asking
        server_config.AskBeforeClosing = is_control_checked(dialog, control_dont_ask_again) ? 0 : 1;
        end_dialog(dialog, command == IDYES ? 1 : 0);
        return 1;
    }
    case WM_HELP:
        offer_online_help(dialog, 125);
        return 1;
    default:
        return 0;
    }
}

int ask_exit_question(Window* owner) {
    int result = dialog_box(&exit_question_layout, owner, exit_question_proc, nullptr);
    return result == 1 ? 1 : 0;
}
