// The local socket through which a second copy of the program finds the running one on the same
// settings file and hands it a request (show the window, shut down, start the server, settings).
//
// One socket per settings file: its name is derived from the file's path, so copies on other
// settings files (another HOME, another AMBRELLE_REGISTRY) never meet. It lives in $XDG_RUNTIME_DIR,
// else in a folder of our own, $TMPDIR/ambrelle-UID/ (TMPDIR default /tmp), made with mode 0700; the
// folder is used only when it is a real folder of this user closed to everyone else.
// AMBRELLE_INSTANCE_SOCKET names another path. Both sides check the other's user (SO_PEERCRED), and a
// socket file of another user, or a link in its place, is neither used nor removed.
#pragma once

#include <string>

struct InstanceListener;

// The path of the socket for this process's settings file (registry_file_path), fixed at first use;
// "" when no private folder can be had (instance_socket_problem says why).
const char* instance_socket_path();
const char* instance_socket_problem();
// The socket's file name for `settings_file` (its absolute path's digest), without the folder.
std::string instance_socket_name(const char* settings_file);
// The socket path for `settings_file` under the present environment, making the private folder when
// needed. False with the reason when the folder is missing, not a folder, a link, another user's or
// open to others.
bool instance_socket_path_for(const char* settings_file, std::string* path, std::string* problem);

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
