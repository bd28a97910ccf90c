// The toolkit layer: windows and dialogs built from layouts of controls addressed by control number,
// their controls, modal dialogs, the tray icon, menus and pictures. Every routine goes through the
// installed UiBackend, so the same dialog procedures run on the desktop toolkit, in console mode and
// under the headless backend of the tests.
//
// A dialog is a Window of the message hub whose procedure receives the platform messages below:
// WM_INITDIALOG once its controls exist, WM_COMMAND with the control or menu command in the low 16
// bits of wparam and the notification in the high 16 (command_control, command_notification), WM_HELP for F1, WM_PAINT when its pictures need drawing again, WM_ENDSESSION at
// logout, WM_DESTROY before it goes. Escape and the close box arrive as command IDCANCEL (2); no
// dialog ends by itself: its procedure calls end_dialog.
//
// Unless a routine says otherwise it runs on the user-interface thread. The routines of
// ui/message_hub.h (control texts, enabling, message boxes, messages) work from every thread, and
// so does dialog_box here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/message_hub.h"
#include "ui/toolkit_types.h"

constexpr unsigned WM_DESTROY = 2;
constexpr unsigned WM_PAINT = 15;
constexpr unsigned WM_CLOSE = 16;
constexpr unsigned WM_ENDSESSION = 22;
constexpr unsigned WM_HELP = 83;
constexpr unsigned WM_INITDIALOG = 272;
constexpr unsigned WM_COMMAND = 273;

constexpr int IDCANCEL = 2;

// What a control tells its dialog in WM_COMMAND, in the high 16 bits of wparam. Menu commands and
// accelerators arrive as clicked. Only the user's doing notifies: a text the program sets does not.
enum class Notification : unsigned {
    clicked = 0,            // a button, check box or radio button was clicked
    selection_changed = 1,  // the selection of a list box or drop-down changed
    double_click = 2,       // a list box item was double-clicked
    text_changed = 0x300,   // the user changed an edit's text (also through its up-down)
};
constexpr int command_control(uintptr_t wparam) { return static_cast<int>(wparam & 0xFFFF); }
constexpr Notification command_notification(uintptr_t wparam) {
    return static_cast<Notification>((wparam >> 16) & 0xFFFF);
}
constexpr uintptr_t command_wparam(int control, Notification notification) {
    return static_cast<uintptr_t>(control & 0xFFFF) | (static_cast<uintptr_t>(notification) << 16);
}

bool key_filter_accepts(KeyFilter filter, char c);


// Creates a modeless dialog from the layout (hidden), sends it WM_INITDIALOG and returns it; null
// when the backend cannot build it.
Window* create_dialog(const DialogLayout* layout, Window* owner, WindowProc proc, void* user_data);
// Runs a modal dialog until its procedure calls end_dialog; returns that result (-1 when it could
// not be shown). Posted and sent messages keep being delivered meanwhile, so another thread may end
// it. Any thread: from another thread the dialog runs on the user-interface thread and the caller
// waits for its result.
int dialog_box(const DialogLayout* layout, Window* owner, WindowProc proc, void* user_data);
void end_dialog(Window* dialog, int result);
// Sends WM_DESTROY, takes the widgets down and frees the window.
void destroy_dialog(Window* dialog);
const DialogLayout* dialog_layout(Window* window);

void show_window(Window* window, ShowCommand command);
bool is_window_visible(Window* window);
bool is_window_minimized(Window* window);
bool is_window_maximized(Window* window);
void bring_to_front(Window* window);
void set_window_caption(Window* window, const char* caption);
std::string window_caption(Window* window);
void window_position(Window* window, int* left, int* top);
void move_window(Window* window, int left, int top);
void desktop_size(int* width, int* height);
// Centres the window over another (its owner, usually), or over the screen when `over` is null.
void centre_window(Window* window, Window* over);

// Puts the keyboard focus on a control, as the Tab key would bring it there (nothing is chosen or
// selected by it); for a window not shown yet, the focus goes there once it shows.
void set_control_focus(Window* window, int control);

// Check boxes and radio buttons.
void check_control(Window* window, int control, bool checked);
bool is_control_checked(Window* window, int control);
// Limit of an edit control's text in characters (0: none).
void limit_control_text(Window* window, int control, int limit);
// The keys an edit takes (ControlLayout::digits_only sets KeyFilter::digits from the layout).
void set_key_filter(Window* window, int control, KeyFilter filter);
// Up-down range and position. With a buddy edit the two stay in step: the edit shows the position
// (a change by the arrows reaches the dialog as the edit's text_changed), and the position is read
// from the edit's number, kept within the range.
void set_up_down_range(Window* window, int control, int low, int high);
void set_up_down_position(Window* window, int control, int position);
int up_down_position(Window* window, int control);
void set_up_down_buddy(Window* window, int up_down, int edit);
// What the arrows of an up-down and the Up and Down keys in its buddy do, in every backend: the
// position moves by `steps` within the range (a range given high to low counts the other way) and
// the dialog hears of the buddy's new text. False when the position stayed where it was.
bool step_up_down(Window* window, int control, int steps);

// List boxes and drop-downs. list_add_sorted keeps the items in order ignoring letter case and
// returns the new item's index; list_add appends (drop-downs keep the order they are given).
int list_add_sorted(Window* window, int control, const char* text, intptr_t data);
int list_add(Window* window, int control, const char* text, intptr_t data);
void list_delete(Window* window, int control, int index);
void list_clear(Window* window, int control);
int list_count(Window* window, int control);
std::string list_text(Window* window, int control, int index);
intptr_t list_data(Window* window, int control, int index);
// Selection index, -1 for none.
int list_selection(Window* window, int control);
void list_select(Window* window, int control, int index);
// Index of the first item equal to text ignoring case, -1 when none.
int list_find(Window* window, int control, const char* text);

// The tray icon of a window (one per window): add or replace, remove. Clicks on it arrive as
// callback_message with lparam WM_LBUTTONDOWN or WM_RBUTTONDOWN. Returns false when the desktop has
// no tray (has_system_tray). The icon asked for is kept: when a tray host comes later the icon goes
// into it, when it goes the icon goes with it, and each time the window gets WM_TRAY_HOST_CHANGED
// (wparam 1: the icon is in a tray now, 0: there is no tray any more).
constexpr unsigned WM_TRAY_HOST_CHANGED = 0xC001;
bool set_tray_icon(Window* window, bool add, int icon, const char* tip, unsigned callback_message);
bool has_system_tray();
// Opens a pop-up menu at the pointer and waits until it closes; the chosen item arrives as a posted
// WM_COMMAND. Returns the chosen command, 0 when none was chosen.
int track_popup_menu(Window* window, const MenuItem* items, size_t count);

// Draws bitmap `bitmap` with the top-left corner at the place control's top-left corner, framed by
// a one-pixel line just outside it. Any thread: the backend moves the drawing to the UI thread.
// Bitmap 0 draws nothing.
void draw_picture(Window* window, int place_control, int bitmap);
// Size of a bitmap of the resources in pixels; false when the number is unknown.
bool bitmap_size(int bitmap, int* width, int* height);

// The file chooser: lets the user pick an existing file matching `pattern` (shown as filter_name),
// under the title (e.g. "Select File"), starting from `path`, and puts the choice into it. False when
// the user cancelled. Both choosers start in the nearest folder of `path` that exists (its own
// folder, else the nearest parent, else the home folder), so that a field naming a folder that is
// not there yet still opens the chooser somewhere the user can go on from.
bool choose_file_dialog(Window* owner, const char* title, const char* filter_name, const char* pattern,
                        std::string* path);
// The folder chooser: lets the user pick an existing folder, starting from `path`, under the title
// (e.g. "Select Folder"), and puts the choice into it. False when the user cancelled.
bool choose_folder_dialog(Window* owner, const char* title, std::string* path);

// The desktop toolkit's backend, when the program was built with one: the program's main installs
// its starter, which opens the display and returns the backend, or null when it cannot.
using DesktopBackendStarter = UiBackend* (*)(int argc, char** argv);
void set_desktop_backend_starter(DesktopBackendStarter starter);
DesktopBackendStarter desktop_backend_starter();

// ---- Property sheets and wizards ---------------------------------------------------------------
//
// A sheet shows one page at a time, each page a dialog of its own layout and procedure, created on
// its first activation (WM_INITDIALOG, then the notifications). Pages hear of the sheet's events
// through WM_NOTIFY with the notification in wparam; the procedure's return value answers:
//   page_set_active   the page is shown
//   page_kill_active  the page is left (another page, OK, Apply, Next, Back): non-zero keeps it
//   page_apply        OK or Apply, to every page created so far, in page order
//   page_reset        Cancel, to every page created so far
//   page_wizard_back / page_wizard_next  non-zero keeps the page; page_wizard_finish: non-zero keeps
//                     the wizard open
// A page tells the sheet that it changed with sheet_page_changed, which enables Apply.
constexpr unsigned WM_NOTIFY = 78;
constexpr unsigned PSM_CHANGED = 1128;
enum PageNotification : uintptr_t {
    page_set_active = 1,
    page_kill_active,
    page_apply,
    page_reset,
    page_wizard_back,
    page_wizard_next,
    page_wizard_finish,
};
// Buttons of sheets and wizards, as command numbers.
constexpr int sheet_button_ok = 1;
constexpr int sheet_button_cancel = 2;
constexpr int sheet_button_apply = 12321;
constexpr int sheet_button_back = 12323;
constexpr int sheet_button_next = 12324;
constexpr int sheet_button_finish = 12325;



// Shows a modal sheet (or wizard) and returns 1 when it ended with OK or Finish, 0 with Cancel.
// sheet_id names it for help and for the headless backend's players. A wizard shows each page's
// title above the page.
int property_sheet(Window* owner, int sheet_id, const char* caption, const SheetPage* pages, size_t count, bool wizard);
int property_sheet(Window* owner, int sheet_id, const char* caption, const SheetPage* pages, size_t count, bool wizard,
                   const SheetHooks& hooks);
// From a page: enables the sheet's Apply button.
void sheet_page_changed(Window* page);
// From a wizard page: which of Back, Next and Finish are offered (Finish replaces Next).
void set_wizard_buttons(Window* page, unsigned buttons);
// The sheet a page belongs to, and the sheet's state for its backend and for tests.
Window* page_sheet(Window* page);
int sheet_current_page(Window* sheet);
Window* sheet_page_window(Window* sheet, int index);
bool is_sheet_button_enabled(Window* sheet, int button);
// The user's hands on a sheet: a page tab, or one of its buttons.
void sheet_select_page(Window* sheet, int index);
void sheet_press(Window* sheet, int button);
