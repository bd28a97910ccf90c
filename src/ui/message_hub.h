// Windows as message targets, reachable from every thread.
//
// A window is a procedure and its data. post_message queues a message for the user-interface thread
// and returns at once; send_message runs the procedure on the user-interface thread and waits for
// its result (called on that thread, it runs the procedure directly). Sent messages are delivered
// whenever the user-interface thread runs its loop, sits in a modal dialog or message box, or waits
// with wait_delivering_sent_messages, so a worker that sends never deadlocks against a waiting UI.
// A message for a window that has been destroyed is dropped: post_message does nothing and
// send_message returns 0, whatever thread calls them.
//
// The user-interface thread is whichever thread runs the backend's loop. The backend (console,
// headless for tests, or the desktop toolkit) is installed once with set_ui_backend before any
// window exists; it decides how the loop sleeps and how message boxes reach the user. Backends
// themselves are written against ui/ui_backend.h; the rest of the program needs only this header
// and ui/toolkit.h.
//
// Who may call what: everything in the first part of this header may be called from any thread;
// the part marked "user-interface thread" only from that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct Window;
class UiBackend;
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

// ---- Any thread --------------------------------------------------------------------------------

// Installed once by the program's entry (or a test) before any window exists.
void set_ui_backend(UiBackend* backend);
UiBackend* ui_backend();

Window* create_window(WindowProc proc, void* user_data);
// Whether the window exists (it was created and not destroyed yet).
bool is_window(Window* window);
void* window_user_data(Window* window);

void post_message(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t send_message(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);
// Runs `call` on the user-interface thread and returns its result; another thread waits for it as
// for a sent message. On the user-interface thread it runs at once.
intptr_t run_on_ui_thread(const std::function<intptr_t()>& call);

// Whether the calling thread is the user-interface thread (every thread is, before one became it).
bool is_ui_thread();
// Tells waiters of wait_delivering_sent_messages that their condition may have become true.
void notify_waiters();

// Control texts and enabling. From another thread each call runs on the user-interface thread and
// the caller waits for it; a window destroyed meanwhile is left alone ("" and false are read).
void set_control_text(Window* window, int control, const char* text);
std::string control_text(Window* window, int control);
void enable_control(Window* window, int control, bool enabled);
bool is_control_enabled(Window* window, int control);

// Shows a message box (owner may be null) and returns IDOK, IDYES or IDNO. From another thread the
// box opens on the user-interface thread and the caller waits for the answer. In a box with Yes
// and No, Escape and the close box answer No.
int message_box(Window* owner, const char* text, const char* title, unsigned style);
void beep();

// ---- User-interface thread ---------------------------------------------------------------------

// Frees the window; messages still queued for it are dropped, later ones too.
void destroy_window(Window* window);

// The calling thread becomes the user-interface thread (done by run_message_loop too).
void become_ui_thread();
// Handles every queued message, sent ones first. Called by backends from their loop.
void dispatch_pending_messages();
// Handles only the sent messages that wait (used inside waits and modal dialogs).
void deliver_sent_messages();
// Waits up to timeout_ms (negative: forever) until ready() is true, delivering sent messages
// meanwhile. Call notify_waiters() after making ready() true from another thread.
bool wait_delivering_sent_messages(bool (*ready)(void* context), void* context, int timeout_ms);

int run_message_loop();
void quit_message_loop(int code);
