// A backend without a screen in which the test plays the user: it answers each message box from a
// queue of answers and keeps every box it was shown, plays each modal dialog with a function the
// test gave for that dialog number, chooses pop-up menu items, clicks, types and reads controls.
// The loop is a plain one on the calling thread, as in console mode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit.h"

struct MessageBoxRecord {
    std::string text;
    std::string title;
    unsigned style;
    int answer;
};

struct MenuRecord {
    std::vector<int> commands;       // 0 for separators
    std::vector<std::string> texts;  // "" for separators
};

// Installs the headless backend as the UI backend and forgets everything of the previous test.
void use_headless_backend();

// Message boxes: the answers given in turn; when none is queued a question is answered No.
void answer_message_boxes(std::vector<int> answers);
std::vector<MessageBoxRecord> shown_message_boxes();
// Modal dialogs: the player runs once the dialog is initialised, then the dialog's loop runs as on
// the desktop until something ends it (the player, or a message from another thread). A dialog in
// which nothing happens for the patience (10 s unless set) is given up: it returns -1 and is
// recorded in unfinished_dialogs.
void play_dialog(int dialog_id, std::function<void(Window* dialog)> player);
std::vector<int> opened_dialogs();
std::vector<int> unfinished_dialogs();
void set_headless_modal_patience(int milliseconds);
// File choosers: the paths chosen in turn ("" cancels; cancelled when none is queued).
void answer_file_choosers(std::vector<std::string> paths);
int shown_file_choosers();
// Every chooser shown so far, file and folder, in order: its title and where it started.
struct ChooserRecord {
    std::string title, start;
};
std::vector<ChooserRecord> shown_chooser_records();
// Folder choosers likewise.
void answer_folder_choosers(std::vector<std::string> paths);
int shown_folder_choosers();
// Pop-up menus: the commands chosen in turn (0 closes the menu without a choice).
void choose_menu_items(std::vector<int> commands);
std::vector<MenuRecord> shown_menus();
// Pictures drawn at a place so far, in order (any thread may draw).
std::vector<int> drawn_pictures(Window* window, int place_control);
void set_headless_tray_available(bool available);
// Whether the message loop was told to end since the last call (and forgets it).
bool take_loop_quit();
int headless_beeps();

// The user's hands; they work with every backend and notify as the desktop's controls do. A click
// on a check box or radio button changes its state first, as the real control does. Typing
// replaces the text, through the edit's key filter and cut to its limit, and sends text_changed
// when the text changed. Choosing a list item sends selection_changed when the selection changed;
// a double click sends double_click. The up-down's arrows move its position by `steps` within its
// range and the buddy edit sends text_changed.
void click(Window* window, int control);
void type_text(Window* window, int control, const char* text);
void choose_list_item(Window* window, int control, int index);
void double_click_list_item(Window* window, int control, int index);
void press_up_down(Window* window, int control, int steps);
void press_escape(Window* window);
void press_f1(Window* window);
