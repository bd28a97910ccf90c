// The per-user local socket through which a second copy of the program finds the running one and
// hands it a request (show the window, shut down, start the server).
//
// The socket lives in $XDG_RUNTIME_DIR (a folder only the user can enter), else in the temporary
// folder under a name carrying the user id; AMBRELLE_INSTANCE_SOCKET names another path. The running
// copy answers only peers of its own user.
#pragma once

#include <string>

struct InstanceListener;

// The path of the socket.
const char* instance_socket_path();

// Becomes the running copy: listens on the socket, replacing a stale socket file that no copy
// answers any more. Each request is passed to `handler` on a thread of the listener and its return
// value goes back to the sender. Null when another copy answers (or the socket cannot be made).
InstanceListener* claim_instance(int (*handler)(int request, void* context), void* context);
// Stops answering and removes the socket file if it is still this copy's.
void release_instance(InstanceListener* listener);

// Whether a running copy answers on the socket.
bool running_instance_exists();
// Hands `request` to the running copy and waits up to timeout_ms (negative: without limit) for its
// answer. False when no copy answered.
bool send_to_running_instance(int request, int* answer, int timeout_ms);

// Requests with this bit carry a text (at most 64 KiB) and are answered with a number and a text.
constexpr int instance_text_request = 0x10000;
using InstanceTextHandler = int (*)(int request, const std::string& text, std::string* answer, void* context);
// Answers text requests with `handler` from now on (with the context given to claim_instance);
// before, and without one, a text request is answered 0 and "".
void set_instance_text_handler(InstanceListener* listener, InstanceTextHandler handler);
// Hands a text request to the running copy and waits up to timeout_ms (negative: without limit);
// false when no copy answered it.
bool send_text_to_running_instance(int request, const std::string& text, int* answer, std::string* answer_text,
                                   int timeout_ms);
