// The wx backend driven by the tests: screenshots, the player of the next modal loop, the pointer
// and the keyboard, and what the tests read of the widgets. A library of its own, linked into the
// test programs and never into the program. Like ui/wx/wx_backend.h, no toolkit type in it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/message_hub.h"
#include "ui/wx/wx_backend.h"

// Lets the toolkit handle its events for about `milliseconds` (tests use it to let
// windows appear before looking at them). UI thread.
void pump_wx_events(int milliseconds);
// Saves a PNG of a window as it is on the screen, or of the whole screen with a null window.
bool save_screenshot(Window* window, const char* png_path);
// Texts of the items of the pop-up menu open right now ("" for separators), and closing it.
bool open_popup_menu_texts(std::string* texts_joined_by_newline);
void close_popup_menu();
// The name of the widget kind of a control (for tests that check the real widgets were made).
std::string wx_widget_class(Window* window, int control);
// Runs `player` on the user-interface thread about delay_ms after the next modal dialog, message box
// or pop-up menu has opened, with that dialog or the menu's window (null for a message box): tests
// act inside modal loops.
void play_next_modal(int delay_ms, std::function<void(Window* dialog)> player);
// From now on, a message box that opens while no player waits for it is handed to `handler` (its
// title and text) and closed at once as its close box would (No, or OK): a test that did not expect
// it fails naming it instead of waiting for an answer nobody gives. Null: such boxes wait again.
void on_unplayed_message_box(std::function<void(const std::string& title, const std::string& text)> handler);
// Answers the message box open right now with IDOK, IDYES or IDNO; false when none is open.
bool answer_open_message_box(int answer);
// Presses a key ("Escape", "Return", "Up", "Down", or one printable character; "alt+" before it holds
// Alt down with it) as the keyboard does, with the pointer over the window (null:
// the message box open right now), so that it reaches whatever has the focus there.
bool press_key_on_screen(Window* window, const char* key);
// Closes the message box open right now as its close box does; false when none is open.
bool close_open_message_box();
// Size of the icon of the message box open right now; false when it has none or none is open.
bool open_message_box_icon(int* width, int* height);
// The control that has the keyboard focus, and the dialog's default button; 0 for none.
int focused_control(Window* window);
int default_control(Window* window);
// The heading a wizard shows above its page ("" for a sheet with tabs).
std::string wizard_page_title(Window* sheet);
// Whether a menu of the window's menu bar is open right now.
bool window_menu_open(Window* window);
// Whether the control's text (each of its lines) fits inside the control as the toolkit draws it;
// the space the text needs and the control's size come back in pixels.
bool control_text_fits(Window* window, int control, int* need_width, int* need_height, int* width, int* height);
// Whether the control has the size the toolkit wants for it: a label's text wrapped at the
// label's width as it is drawn, any other control's best size (a check box's text with its box, an
// up-down's arrows). The wanted size and the control's size come back in pixels.
bool control_wanted_size(Window* window, int control, int* want_width, int* want_height, int* width, int* height);
// Where a top-level window is on the screen, frame included, in pixels.
bool window_screen_rect(Window* window, int* x, int* y, int* width, int* height);
// Runs `call` on the user-interface thread about delay_ms from now, also inside modal loops (tests
// use it as a safety net that ends a dialog a faulty program would leave open).
void run_later(int delay_ms, std::function<void()> call);
// Where a control (or a picture place) is on the screen, in pixels.
bool place_screen_rect(Window* window, int control, int* x, int* y, int* width, int* height);
// Moves the pointer to a point of the window (client coordinates, the menu bar above them counts
// negative) and clicks the left button there, as a user would.
bool click_in_window(Window* window, int x, int y);
// Clicks the left button with the real pointer at a point of a control, given in hundredths of the
// control's width and height from its top left corner.
bool click_control(Window* window, int control, int x_percent, int y_percent);
// Gives a control the keyboard focus, as a click into it would.
bool focus_control(Window* window, int control);
// The first line a list box shows at its top; -1 for no list box.
int list_top_line(Window* window, int control);
// Clicks the top-level item of the window's menu bar at `index` (0 first) with the real pointer.
bool click_menu_bar_item(Window* window, int index);
// Every text of the window's layout (labels, buttons, check boxes, radio buttons, group boxes) that
// the toolkit cannot show whole in its control, measured with the toolkit's own text layout: one
// line each, "control <number> \"<text>\": needs <w>x<h>, has <w>x<h>" (pixels). Empty when
// everything fits. A label may wrap its text to its width; nothing else does.
std::vector<std::string> cut_texts(Window* window);

// A rectangle of the screen, in pixels.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(const ScreenRect& inner) const {
        return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width && inner.y + inner.height <= y + height;
    }
};
// Where the window (its frame included) is, and the work area of the screen it is on; false for a
// window without widgets.
bool window_screen_rect(Window* window, ScreenRect* rect);
bool window_screen_area(Window* window, ScreenRect* area);
// Where a control (a sheet's button too) is, and where the panel a window's or page's controls are
// in shows; false when there is none.
bool control_screen_rect(Window* window, int control, ScreenRect* rect);
bool content_screen_rect(Window* window, ScreenRect* rect);
// Whether the window's content is larger than what it shows, so that it scrolls.
bool window_content_scrolls(Window* window);
// Whether the whole of a window's or page's layout shows in it, or it scrolls to the rest.
bool content_shows_whole_or_scrolls(Window* window);
