// What the files of the wx backend share: each window's widgets, the backend's class and the helpers
// its parts use. Only src/ui/wx/ includes this header (it is the one place that sees wx types).
#pragma once

#include <wx/wx.h>
#include <wx/bookctrl.h>
#include <wx/generic/msgdlgg.h>
#include <wx/spinbutt.h>
#include <wx/taskbar.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "ui/toolkit.h"
#include "ui/ui_backend.h"
#include "ui/window_state.h"

namespace wx_backend {

// The program's icon (windows without one of their own, message boxes).
constexpr int program_icon = 141;

// wx keeps menu numbers below 32767; the program's menu commands (40000 and up) are moved down.
int widget_id(int command);
int command_of(int id);

// The pictures and icons of the resources by number (an empty bitmap for an unknown one).
wxBitmap picture(int number);
wxIcon icon(int number);

class TrayIcon;
class SniItem;

struct WxWindow {
    wxTopLevelWindow* top = nullptr;
    wxDialog* dialog = nullptr;  // modal dialogs
    wxPanel* panel = nullptr;
    wxBookCtrlBase* book = nullptr;  // sheets and wizards
    wxStaticText* page_title = nullptr;  // a wizard's heading: the title of the page shown
    std::map<int, wxWindow*> controls;
    std::map<int, wxRect> places;
    std::map<int, wxStaticBitmap*> pictures;
    TrayIcon* tray = nullptr;  // in an XEmbed tray
    SniItem* sni = nullptr;    // a StatusNotifierItem on the session bus
};

extern std::set<Window*> live_windows;

// Status texts change with every request under load; the widgets get the newest text a few times a
// second, while the window's state (what the program reads back) is exact at once.
constexpr int label_refresh_ms = 250;
extern std::set<std::pair<Window*, int>> stale_labels;
extern wxTimer* label_timer;
void flush_stale_labels();
extern wxMenu* open_menu;
extern std::set<Window*> open_window_menus;  // windows with a menu of their menu bar open
extern wxGenericMessageDialog* open_box;
// Told as a modal loop (a dialog, a message box, a chooser, a pop-up menu) is about to start, with
// the dialog or null: unset in the program; the test driver (ui/wx/testing/) sets it to act inside
// the loop.
extern void (*modal_loop_hook)(Window* dialog);
inline void arm_modal_player(Window* dialog) {
    if (modal_loop_hook) modal_loop_hook(dialog);
}

WxWindow* widgets(Window* window);
wxWindow* widget(Window* window, int control);

class TrayIcon : public wxTaskBarIcon {
public:
    TrayIcon(Window* window, unsigned callback) : window_(window), callback_(callback) {
        Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { post_message(window_, callback_, 0, 513); });
        Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent&) { post_message(window_, callback_, 0, 516); });
    }
    void set_callback(unsigned callback) { callback_ = callback; }

private:
    Window* window_;
    unsigned callback_;
};

// The part of the screen windows may use: the work area of the display a window (or a point) is
// on, else of the first display.
wxRect screen_area_of(const wxWindow* window);
wxRect screen_area_at(wxPoint point);
// A window larger than its screen's work area is made as large as the area; its content (a
// dialog's panel, a sheet's pages) scrolls.
void fit_on_screen(WxWindow* w);
// The scrolling panel a window's or page's controls are made in; it scrolls only when the window
// had to be made smaller than its layout.
wxScrolledWindow* new_content_panel(wxWindow* parent, wxSize content);

// Closes the menu of the window's menu bar that is open, if one is: a command on the bar itself
// opens an empty menu, which would otherwise hold the pointer and take the next click.
void close_menu_bar(WxWindow* w);
// Takes the window's tray icon out of the tray host, if it has one there.
void remove_tray_icon(WxWindow* w);

// Sends the window WM_COMMAND with the control or command and the notification.
void send_command(Window* window, int command, int notification);
wxMenu* fill_menu(wxMenu* menu, const MenuItem* items, size_t count, size_t* at, int depth);
wxMenuBar* build_menu_bar(const MenuItem* items, size_t count);

class WxBackend final : public UiBackend {
public:
    void wake() override;
    int run_loop() override;
    void quit_loop(int code) override;
    int message_box(Window* owner, const char* text, const char* title, unsigned style) override;
    void beep() override;
    bool build_dialog(Window* window) override;
    void tear_down_dialog(Window* window) override;
    bool build_sheet(Window* sheet) override;
    bool build_page(Window* sheet, Window* page) override;
    void show_sheet_page(Window* sheet, int index) override;
    void update_sheet_buttons(Window* sheet) override;
    int run_modal(Window* window) override;
    void end_modal(Window* window, int result) override;
    void show_window(Window* window, ShowCommand command) override;
    void bring_to_front(Window* window) override;
    void set_window_caption(Window* window, const char* caption) override;
    void window_position(Window* window, int* left, int* top) override;
    void move_window(Window* window, int left, int top) override;
    void centre_window(Window* window, Window* over) override;
    void desktop_size(int* width, int* height) override;
    void set_control_text(Window* window, int control, const char* text) override;
    std::string control_text(Window* window, int control) override;
    void enable_control(Window* window, int control, bool enabled) override;
    bool is_control_enabled(Window* window, int control) override;
    void set_control_focus(Window* window, int control) override;
    void check_control(Window* window, int control, bool checked) override;
    bool is_control_checked(Window* window, int control) override;
    void limit_control_text(Window* window, int control, int limit) override;
    void set_key_filter(Window* window, int control, KeyFilter filter) override;
    static void apply_key_filter(wxTextCtrl* edit, KeyFilter filter);
    void set_up_down(Window* window, int control, int low, int high, int position) override;
    int up_down_position(Window* window, int control) override;
    void list_insert(Window* window, int control, int index, const char* text, intptr_t data) override;
    void list_delete(Window* window, int control, int index) override;
    int list_selection(Window* window, int control) override;
    void list_select(Window* window, int control, int index) override;
    bool has_system_tray() override;
    bool set_tray_icon(Window* window, bool add, int number, const char* tip, unsigned callback) override;
    // The tray host may come after the program or go while it runs: the backend follows it, puts
    // the icons of the windows that want one in or takes them out, and tells those windows.
    void watch_tray_host();
    void tray_hosts_changed();
    bool put_tray_icon(Window* window, bool add);
    int track_popup_menu(Window* window, const MenuItem* items, size_t count) override;
    bool choose_folder(Window* owner, const char* title, std::string* path) override;
    bool choose_file(Window* owner, const char* title, const char* filter_name, const char* pattern,
                     std::string* path) override;
    void draw_picture(Window* window, int place_control, int bitmap) override;
    static void paint(Window* window, int place_control, int bitmap);
    // The toolkit gives the focus to the first control that takes it once the window shows; a
    // dialog with a default button starts on that button, so that Return presses it.
    static void focus_default_button(Window* window);
    void create_control(Window* window, WxWindow* w, const ControlLayout& c);
    static void bind_up_down(Window* window, wxSpinButton* spin, int up_down);
    static void bind_buddy_keys(Window* window, wxTextCtrl* edit, int control);
    // Commands of a dialog's (or a page's) own controls; they stop here, so a page's buttons never
    // reach the sheet around it.
    static void bind_control_events(Window* window, wxWindow* top);
    void bind_events(Window* window, WxWindow* w);
    static void bind_window_events(Window* window, WxWindow* w);

private:
    wxGUIEventLoop* main_loop_ = nullptr;
    bool tray_watched_ = false;
    bool tray_available_ = false;
};

}  // namespace wx_backend
