// The backend interface of the toolkit layer: what a backend (console, headless for the tests, the
// desktop toolkit) implements. Only backends and the layer itself include this header; the program
// uses ui/message_hub.h and ui/toolkit.h.
//
// Each default only keeps the window's state (ui/window_state.h); a toolkit backend builds and
// updates real widgets from it and reads what the user changed back from them. Every member runs
// on the user-interface thread unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/toolkit_types.h"

class UiBackend {
public:
    virtual ~UiBackend() = default;
    // Any thread: messages are waiting; make the UI thread call dispatch_pending_messages soon.
    virtual void wake() = 0;
    // Run the loop until quit_loop; returns its code.
    virtual int run_loop() = 0;
    virtual void quit_loop(int code) = 0;
    // Show a message box and return IDOK, IDYES or IDNO; Escape and the close box answer No in a
    // box with Yes and No.
    virtual int message_box(Window* owner, const char* text, const char* title, unsigned style) = 0;
    virtual void beep() = 0;

    // Controls of a window, addressed by control number. The defaults keep the state in the
    // window's state, which is all the console needs; a toolkit backend mirrors it in widgets.
    virtual void set_control_text(Window* window, int control, const char* text);
    virtual std::string control_text(Window* window, int control);
    virtual void enable_control(Window* window, int control, bool enabled);
    virtual bool is_control_enabled(Window* window, int control);

    virtual bool build_dialog(Window* window);  // the layout is in the window's state
    virtual void tear_down_dialog(Window* window);
    // Runs a modal dialog until end_modal (the window's state says ended), delivering posted and
    // sent messages meanwhile; returns the result.
    virtual int run_modal(Window* window) = 0;
    virtual void end_modal(Window* window, int result);
    virtual void show_window(Window* window, ShowCommand command);
    virtual void bring_to_front(Window* window);
    virtual void set_window_caption(Window* window, const char* caption);
    // Top-left corner of the window on the screen, and the size of the desktop, in pixels.
    virtual void window_position(Window* window, int* left, int* top);
    virtual void move_window(Window* window, int left, int top);
    virtual void desktop_size(int* width, int* height);
    // Centres the window over `over`, or over the screen when it is null.
    virtual void centre_window(Window* window, Window* over);
    virtual void set_control_focus(Window* window, int control);
    virtual void check_control(Window* window, int control, bool checked);
    virtual bool is_control_checked(Window* window, int control);
    virtual void limit_control_text(Window* window, int control, int limit);
    virtual void set_key_filter(Window* window, int control, KeyFilter filter);
    virtual void set_up_down(Window* window, int control, int low, int high, int position);
    virtual int up_down_position(Window* window, int control);
    // The edit the up-down keeps in step with (its buddy); the state already names it.
    virtual void set_up_down_buddy(Window* window, int up_down, int edit);
    virtual void list_insert(Window* window, int control, int index, const char* text, intptr_t data);
    virtual void list_delete(Window* window, int control, int index);  // index -1: every item
    virtual int list_selection(Window* window, int control);
    virtual void list_select(Window* window, int control, int index);
    virtual bool set_tray_icon(Window* window, bool add, int icon, const char* tip, unsigned callback);
    virtual bool has_system_tray();
    // Returns the chosen command or 0.
    virtual int track_popup_menu(Window* window, const MenuItem* items, size_t count);
    // Sheets and wizards: the sheet window is built (its state says which pages and buttons), each
    // page is built inside it on first use, and show_sheet_page brings a page to the front (a
    // wizard shows the page's title above it). The defaults keep state only.
    virtual bool build_sheet(Window* sheet);
    virtual bool build_page(Window* sheet, Window* page);
    virtual void show_sheet_page(Window* sheet, int index);
    virtual void update_sheet_buttons(Window* sheet);
    // Lets the user pick an existing file or folder, starting from *path (an existing folder, or a
    // file in one); false when cancelled. The defaults cancel.
    virtual bool choose_file(Window* owner, const char* title, const char* filter_name, const char* pattern,
                             std::string* path);
    virtual bool choose_folder(Window* owner, const char* title, std::string* path);
    // Any thread.
    virtual void draw_picture(Window* window, int place_control, int bitmap);
};
