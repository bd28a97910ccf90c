// Layouts of the desktop's own windows: the main window 101 with its menu 150, the About box 123 and
// the Exit question 125. Control numbers are the program's command and control numbers.
#pragma once

#include "network/link_exchange.h"
#include "ui/toolkit.h"

extern const DialogLayout main_window_layout;  // 101
extern const DialogLayout about_box_layout;    // 123
extern const DialogLayout exit_question_layout;  // 125

// Control numbers of the main window. The status block's are with the server's start and stop, the
// Link button's, the link picture's and the network status text's with the link exchange
// (main_link_button, main_link_picture, main_network_status), which set them.
constexpr int control_setup_button = 7;
constexpr int control_options_button = 5;
constexpr int control_view_log_button = 1099;
constexpr int control_hit_picture = 1167;

// Controls of the About box and the Exit question.
constexpr int control_about_version = 1134;
constexpr int control_about_released = 1135;
constexpr int control_dont_ask_again = 1145;
