#include "shell/dialog_layouts.h"

#include <iterator>

using K = ControlKind;

static const ControlLayout main_window_controls[] = {
    {6, K::push_button, "Link", 262, 18, 50, 14, true},
    {7, K::push_button, "Setup...", 262, 35, 50, 14},
    {1101, K::push_button, "Browse...", 262, 70, 50, 14},
    {5, K::push_button, "Options...", 262, 87, 50, 14},
    {1099, K::push_button, "View Log...", 262, 104, 50, 14},
    {4, K::push_button, "Start", 262, 121, 50, 14},
    {control_none, K::group_box, "Ambrelle Network", 7, 7, 311, 49},
    {1165, K::picture_place, "", 12, 16, 28, 23},
    // Wide enough for the longest status texts (a member name of 20 characters in the address).
    {1001, K::static_text, "", 54, 18, 200, 33},
    {control_none, K::group_box, "Your Website", 7, 59, 311, 113},
    {1166, K::picture_place, "", 12, 69, 28, 23},
    {1167, K::picture_place, "", 12, 105, 28, 23},
    {control_none, K::label, "Server Status:", 54, 69, 46, 8},
    {1147, K::static_text, "", 109, 69, 150, 8},
    {control_none, K::label, "Total Hits:", 54, 79, 36, 8},
    {1094, K::static_text, "", 109, 79, 150, 8},
    {control_none, K::label, "Pages Served:", 54, 89, 47, 8},
    {1095, K::static_text, "", 109, 89, 150, 8},
    {control_none, K::label, "Bytes Sent:", 54, 99, 38, 8},
    {1102, K::static_text, "", 109, 99, 150, 8},
    {control_none, K::label, "Active Threads:", 54, 109, 51, 8},
    {1103, K::static_text, "", 109, 109, 150, 8},
    {control_none, K::label, "Started At:", 54, 119, 37, 8},
    {1096, K::static_text, "", 109, 119, 150, 8},
    {control_none, K::label, "Last request:", 54, 129, 44, 8},
    {1097, K::static_text, "", 109, 129, 150, 8},
    // Below the buttons, so it may run to the frame: the longest address is a full IPv6 one.
    {control_none, K::label, "Also at:", 54, 139, 28, 8},
    {1098, K::static_text, "", 109, 139, 205, 8},
    // What the home router was asked and answered (empty while nothing was asked).
    {1171, K::static_text, "", 54, 149, 260, 8},
    // Where HTTPS is served and until when its certificate holds, or why it is not served.
    {control_none, K::label, "HTTPS:", 54, 159, 28, 8},
    {1104, K::static_text, "", 109, 159, 205, 8},
};

// The last number is the depth: items at 1 belong to the nearest item at 0 above them, so Hide,
// Minimize and Exit sit under File. Row order therefore decides the structure. A null text at
// depth 1 divides a menu.
static const MenuItem main_window_menu[] = {
    {0, "&File", 0},
    {40015, "&Hide\tESC", 1},
    {40016, "&Minimize", 1},
    {0, nullptr, 1},
    {40007, "E&xit", 1},
    {40014, "&Account Manager", 0},
    {40017, "&Tell A Friend!", 0},
    {40018, "&Visit Ambrelle", 0},
    {0, "&Help", 0},
    {40003, "&Contents\tF1", 1},
    {0, nullptr, 1},
    {40004, "&About Ambrelle...", 1},
};

const DialogLayout main_window_layout = {
    101, "Ambrelle", 325, 180, main_window_controls, std::size(main_window_controls),
    main_window_menu, std::size(main_window_menu), 141,
};

static const ControlLayout about_box_controls[] = {
    {control_none, K::icon, "141", 7, 7, 21, 20},
    {1134, K::label, "", 40, 10, 140, 8},
    {1135, K::label, "", 40, 22, 140, 8},
    {control_none, K::centered_text, "Made by the Ambrelle developers.", 7, 44, 172, 8},
    {control_none, K::centered_text, "News and help: visit the Ambrelle Network.", 7, 56, 172, 8},
    {2, K::default_button, "OK", 68, 80, 50, 14, true},
};

const DialogLayout about_box_layout = {
    123, "About Ambrelle", 186, 101, about_box_controls, std::size(about_box_controls), nullptr, 0, 141,
};

// Numbers are unique only within one window: 6 and 7 are Yes and No here, but Link and Setup in
// the main window.
static const ControlLayout exit_question_controls[] = {
    {control_none, K::icon, "141", 7, 7, 21, 20},
    {control_none, K::centered_text, "Are you sure you want\nto exit this application?", 35, 10, 125, 20},
    {1145, K::check_box, "Don't ask me this again", 40, 36, 110, 10, true},
    {6, K::default_button, "Yes", 26, 55, 50, 14, true},
    {7, K::push_button, "No", 91, 55, 50, 14},
};

const DialogLayout exit_question_layout = {
    125, "Exit from Ambrelle?", 167, 77, exit_question_controls, std::size(exit_question_controls), nullptr, 0, 141,
};
