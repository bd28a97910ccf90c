// Windows as message targets, reachable from every thread.
//
// A window is a procedure and its data. post_message queues a message for the user-interface thread
// and returns at once; send_message runs the procedure on the user-interface thread and waits for
// its result (called on that thread, it runs the procedure directly). Sent messages are delivered
// whenever the user-interface thread runs its loop, sits in a modal dialog or message box, or waits
// with wait_delivering_sent_messages, so a worker that sends never deadlocks against a waiting UI.
//
// The user-interface thread is whichever thread runs the backend's loop. The backend (console,
// headless for tests, or the desktop toolkit) is installed once with set_ui_backend before any
// window exists; it decides how the loop sleeps and how message boxes reach the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Window;
struct MenuItem;
enum class ShowCommand;
using WindowProc = intptr_t (*)(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);

// Message box styles and answers.
enum MessageBoxStyle : unsigned {
    MB_OK = 0x0,
    MB_YESNO = 0x4,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONQUESTION = 0x20,
};
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class UiBackend {
public:
    virtual ~UiBackend() = default;
    // Any thread: messages are waiting; make the UI thread call dispatch_pending_messages soon.
    virtual void wake() = 0;
    // UI thread: run the loop until quit_loop; returns its code.
    virtual int run_loop() = 0;
    virtual void quit_loop(int code) = 0;
    // UI thread: show a message box and return IDOK, IDYES or IDNO.
    virtual int message_box(Window* owner, const char* text, const char* title, unsigned style) = 0;
    virtual void beep() = 0;

    // Controls of a window, addressed by control number; UI thread only. The defaults keep the
    // state in the hub, which is all the console needs; a toolkit backend mirrors it in widgets.
    virtual void set_control_text(Window* window, int control, const char* text);
    virtual std::string control_text(Window* window, int control);
    virtual void enable_control(Window* window, int control, bool enabled);
    virtual bool is_control_enabled(Window* window, int control);

    // The toolkit layer (ui/toolkit.h). Each default only keeps the window's state
    // (ui/window_state.h); a toolkit backend builds and updates real widgets from it and reads what
    // the user changed back from them. UI thread only, except draw_picture.
    virtual bool build_dialog(Window* window);  // the layout is in the window's state
    virtual void tear_down_dialog(Window* window);
    // Runs a modal dialog until end_modal; the default delivers what is queued and then gives up
    // with 0, since nobody is there to answer.
    virtual int run_modal(Window* window);
    virtual void end_modal(Window* window, int result);
    virtual void show_window(Window* window, ShowCommand command);
    virtual void bring_to_front(Window* window);
    virtual void set_window_caption(Window* window, const char* caption);
    // Top-left corner of the window on the screen, and the size of the desktop, in pixels.
    virtual void window_position(Window* window, int* left, int* top);
    virtual void move_window(Window* window, int left, int top);
    virtual void desktop_size(int* width, int* height);
    virtual void check_control(Window* window, int control, bool checked);
    virtual bool is_control_checked(Window* window, int control);
    virtual void limit_control_text(Window* window, int control, int limit);
    virtual void set_up_down(Window* window, int control, int low, int high, int position);
    virtual int up_down_position(Window* window, int control);
    virtual void list_insert(Window* window, int control, int index, const char* text, intptr_t data);
    virtual void list_delete(Window* window, int control, int index);  // index -1: every item
    virtual int list_selection(Window* window, int control);
    virtual void list_select(Window* window, int control, int index);
    virtual bool set_tray_icon(Window* window, bool add, int icon, const char* tip, unsigned callback);
    virtual bool has_system_tray();
    // Returns the chosen command or 0.
    virtual int track_popup_menu(Window* window, const MenuItem* items, size_t count);
    // Sheets and wizards: the sheet window is built (its state says which pages and buttons), each
    // page is built inside it on first use, and show_sheet_page brings a page to the front. The
    // defaults keep state only.
    virtual bool build_sheet(Window* sheet);
    virtual bool build_page(Window* sheet, Window* page);
    virtual void show_sheet_page(Window* sheet, int index);
    virtual void update_sheet_buttons(Window* sheet);
    // Lets the user pick an existing file; false when cancelled. The default cancels.
    virtual bool choose_file(Window* owner, const char* filter_name, const char* pattern, std::string* path);
    // Any thread.
    virtual void draw_picture(Window* window, int place_control, int bitmap);
};

void set_ui_backend(UiBackend* backend);
UiBackend* ui_backend();

Window* create_window(WindowProc proc, void* user_data);
void destroy_window(Window* window);
void* window_user_data(Window* window);

void post_message(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t send_message(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);

// The calling thread becomes the user-interface thread (done by run_message_loop too).
void become_ui_thread();
bool is_ui_thread();
// UI thread: handles every queued message, sent ones first. Called by backends from their loop.
void dispatch_pending_messages();
// UI thread: handles only the sent messages that wait (used inside waits and modal dialogs).
void deliver_sent_messages();
// UI thread: waits up to timeout_ms (negative: forever) until ready() is true, delivering sent
// messages meanwhile. Call notify_waiters() after making ready() true from another thread.
bool wait_delivering_sent_messages(bool (*ready)(void* context), void* context, int timeout_ms);
void notify_waiters();

// Control state through the installed backend (UI thread).
void set_control_text(Window* window, int control, const char* text);
std::string control_text(Window* window, int control);
void enable_control(Window* window, int control, bool enabled);
bool is_control_enabled(Window* window, int control);

int run_message_loop();
void quit_message_loop(int code);

// Shows a message box through the backend, from any thread (other threads wait for the answer).
int message_box(Window* owner, const char* text, const char* title, unsigned style);
void beep();
