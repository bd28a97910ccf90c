// What the files of the Win32 backend share: each window's native record, the backend's class and
// the helpers its parts use. Only src/ui/win32/ includes this header.
//
// The layer's headers come first: they name constants (WM_COMMAND, IDOK, MB_YESNO) with the values
// Windows gives them, and windows.h, included after them, only defines the same names as macros.
#pragma once

#include "ui/toolkit.h"
#include "ui/ui_backend.h"
#include "ui/window_state.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win32_backend {

// The program's icon (windows without one of their own, message boxes).
constexpr int program_icon = 141;

// The backend's own messages to its windows.
constexpr UINT wm_wake = WM_APP + 1;     // to the wake window: messages wait in the hub
constexpr UINT wm_quit = WM_APP + 2;     // to the wake window: end the main loop (wparam: code)
constexpr UINT wm_picture = WM_APP + 3;  // to a dialog: draw bitmap lparam at place wparam
constexpr UINT wm_tray = WM_APP + 4;     // from the shell: the tray icon's mouse messages
// A sheet's own controls beside its buttons.
constexpr int sheet_tabs_id = 0xFFFD, wizard_title_id = 0xFFFE;

struct Win32Window {
    HWND hwnd = nullptr;
    HMENU menu = nullptr;          // the window's menu bar
    HWND tab = nullptr;            // a property sheet's tabs
    HWND page_title = nullptr;     // a wizard's heading
    HFONT title_font = nullptr;
    RECT page_area{};              // where a sheet's pages go, in the sheet's client pixels
    std::map<int, int> pictures;   // place control -> bitmap drawn there
    HICON icons[2] = {nullptr, nullptr};  // small and large window icon
    bool in_tray = false;
};

// UI thread: the windows with a native record.
extern std::set<Window*> live_windows;
Win32Window* native(Window* window);
HWND control_hwnd(Window* window, int control);
Window* window_of(HWND hwnd);
// Any thread: a window's dialog, for drawing from other threads (null once it went).
HWND hwnd_for_any_thread(Window* window);
void forget_hwnd(Window* window);
void remember_hwnd(Window* window, HWND hwnd);

// True while the backend itself changes a control, whose notifications are then not the user's.
extern int program_changes;
struct ProgramChange {
    ProgramChange() { ++program_changes; }
    ~ProgramChange() { --program_changes; }
    ProgramChange(const ProgramChange&) = delete;
    ProgramChange& operator=(const ProgramChange&) = delete;
};

std::wstring wide(const char* text);
std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text);
std::string window_text(HWND hwnd);

// In-memory dialog templates from the layout tables.
enum class TemplateKind { modal, modeless, page, sheet };
std::vector<WORD> dialog_template(const DialogLayout& layout, TemplateKind kind, const char* caption);
std::vector<WORD> sheet_template(const DialogLayout& pages, bool wizard, const char* caption);
HWND create_from_template(const std::vector<WORD>& words, HWND parent, Window* window);
const ControlLayout* layout_control(Window* window, int control);
ControlKind control_kind(Window* window, int control);

// The dialog procedure of every window the backend makes.
INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Keys the backend handles before the dialog manager: F1, Up and Down in an up-down's buddy.
bool handle_keys(MSG* msg);
void prepare_controls(Window* window, HWND dialog);

// Pictures and icons of the resources, from the same pixel tables as the other backends.
HICON icon(int number, int size);
void paint_pictures(Window* window, HDC dc);
int dpi_of(HWND hwnd);

// The tray.
bool put_tray_icon(Window* window, bool add);
void remove_tray_icon(Window* window);
void tray_host_restarted();
extern UINT taskbar_created;
HMENU build_menu_bar(const MenuItem* items, size_t count);

class Win32Backend final : public UiBackend {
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
    void list_insert(Window* window, int control, int index, const char* text, intptr_t data) override;
    void list_delete(Window* window, int control, int index) override;
    int list_selection(Window* window, int control) override;
    void list_select(Window* window, int control, int index) override;
    bool has_system_tray() override;
    bool set_tray_icon(Window* window, bool add, int number, const char* tip, unsigned callback) override;
    int track_popup_menu(Window* window, const MenuItem* items, size_t count) override;
    bool choose_folder(Window* owner, const char* title, std::string* path) override;
    bool choose_file(Window* owner, const char* title, const char* filter_name, const char* pattern,
                     std::string* path) override;
    void draw_picture(Window* window, int place_control, int bitmap) override;

    HWND wake_window = nullptr;
    DWORD ui_thread = 0;
};

Win32Backend* backend();
// Runs messages until `done` says so or the main loop is to end (then false, the quit re-posted).
bool pump_until(Window* window, bool (*done)(Window*));

}  // namespace win32_backend
