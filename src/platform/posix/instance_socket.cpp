#include "platform/instance_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/registry_store.h"

struct InstanceListener {
    int socket = -1;
    ino_t inode = 0;
    std::string path;
    int (*handler)(int, void*) = nullptr;
    std::atomic<InstanceTextHandler> text_handler{nullptr};
    void* context = nullptr;
    std::atomic<bool> stopping{false};
};

// A folder only this user can enter: a real folder (not a link), owned by the user, closed to the
// group and to others. Else the reason.
static bool check_private_folder(const std::string& folder, std::string* problem) {
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0) {
        *problem = folder + " cannot be examined (" + std::strerror(errno) + ")";
        return false;
    }
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
        *problem = folder + " is not a folder but a link or another file";
        return false;
    }
    if (status.st_uid != getuid()) {
        *problem = folder + " belongs to another user";
        return false;
    }
    if (status.st_mode & 077) {
        *problem = folder + " is open to other users (mode " + std::to_string((status.st_mode >> 6) & 7) +
                   std::to_string((status.st_mode >> 3) & 7) + std::to_string(status.st_mode & 7) + ")";
        return false;
    }
    return true;
}

// FNV-1a: a short, stable name for a settings file's path (no secret is at stake, only a name).
static std::string path_digest(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

static std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char folder[4096];
    if (!getcwd(folder, sizeof folder)) return path;
    return std::string(folder) + "/" + path;
}

std::string instance_socket_name(const char* settings_file) {
    return "ambrelle-" + path_digest(absolute(settings_file ? settings_file : "")) + ".socket";
}

bool instance_socket_path_for(const char* settings_file, std::string* path, std::string* problem) {
    problem->clear();
    if (const char* own = std::getenv("AMBRELLE_INSTANCE_SOCKET"); own && *own) {
        *path = own;
        return true;
    }
    std::string name = "/" + instance_socket_name(settings_file);
    std::string runtime_problem;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (check_private_folder(runtime, &runtime_problem)) {
            *path = runtime + name;
            return true;
        }
    }
    // Without a runtime folder (cron, su, some remote sessions): a folder of our own in the
    // temporary folder, which other users can create names in, so it is checked before every use.
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = std::string(temporary && *temporary == '/' ? temporary : "/tmp") + "/ambrelle-" +
                         std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = folder + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    if (!check_private_folder(folder, problem)) return false;
    *path = folder + name;
    return true;
}

namespace {
struct SocketPlace {
    std::string path, problem;
};
}  // namespace

static const SocketPlace& socket_place() {
    static SocketPlace place = [] {
        SocketPlace found;
        if (!instance_socket_path_for(registry_file_path(), &found.path, &found.problem)) found.path.clear();
        return found;
    }();
    return place;
}

const char* instance_socket_path() { return socket_place().path.c_str(); }

const char* instance_socket_problem() { return socket_place().problem.c_str(); }

// A socket file another user made, or a link in its place, is never connected to nor removed.
static bool socket_file_is_foreign(const char* path) {
    struct stat status;
    if (lstat(path, &status) != 0) return false;
    return S_ISLNK(status.st_mode) || status.st_uid != getuid();
}

static bool make_address(const char* path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address->sun_path) return false;
    std::strcpy(address->sun_path, path);
    return true;
}

static bool peer_is_same_user(int s) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(s, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}

// Connected to a copy of this user's, or -1: a listener of another user never hears what a second
// copy asks (a --set, a shutdown) nor answers it.
static int connect_to_running(int timeout_ms) {
    sockaddr_un address;
    const char* path = instance_socket_path();
    if (!*path || socket_file_is_foreign(path) || !make_address(path, &address)) return -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !peer_is_same_user(s)) {
        close(s);
        return -1;
    }
    if (timeout_ms >= 0) {
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return s;
}

static constexpr uint32_t longest_text = 64 * 1024;

static bool send_whole(int s, const void* data, size_t n) {
    return send(s, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// A length and that many bytes; false on a short read or too long a text.
static bool receive_text(int s, std::string* text) {
    uint32_t length = 0;
    if (recv(s, &length, sizeof length, MSG_WAITALL) != sizeof length || length > longest_text) return false;
    text->resize(length);
    return length == 0 || recv(s, text->data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
}

static bool send_text(int s, const std::string& text) {
    uint32_t length = static_cast<uint32_t>(text.size() < longest_text ? text.size() : longest_text);
    return send_whole(s, &length, sizeof length) && send_whole(s, text.data(), length);
}

static void answer_one(std::shared_ptr<InstanceListener> listener, int s) {
    int32_t request = 0;
    pollfd p{s, POLLIN, 0};
    if (peer_is_same_user(s) && poll(&p, 1, 2000) == 1 && recv(s, &request, sizeof request, MSG_WAITALL) == sizeof request &&
        !listener->stopping) {
        if (request & instance_text_request) {
            // The text follows the request at once; a sender that stalls is not waited for long.
            timeval tv{2, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string text, answer_text;
            if (receive_text(s, &text)) {
                InstanceTextHandler handler = listener->text_handler.load();
                int32_t answer = handler ? handler(request, text, &answer_text, listener->context) : 0;
                if (send_whole(s, &answer, sizeof answer)) send_text(s, answer_text);
            }
        } else {
            int32_t answer = listener->handler(request, listener->context);
            send(s, &answer, sizeof answer, MSG_NOSIGNAL);
        }
    }
    close(s);
}

static void listen_loop(std::shared_ptr<InstanceListener> listener) {
    while (!listener->stopping) {
        pollfd p{listener->socket, POLLIN, 0};
        if (poll(&p, 1, 200) != 1) continue;
        int s = accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        // A request such as "shut down" waits for the whole shutdown sequence; others must not
        // queue behind it.
        std::thread(answer_one, listener, s).detach();
    }
    close(listener->socket);
}

InstanceListener* claim_instance(int (*handler)(int, void*), void* context) {
    sockaddr_un address;
    const char* path = instance_socket_path();
    if (!*path || !make_address(path, &address)) return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (int s = connect_to_running(1000); s >= 0) {
            close(s);
            return nullptr;
        }
        // Another user's file, or a link, stays: removing it would hand that name to whoever made it.
        if (socket_file_is_foreign(path)) return nullptr;
        // Nobody answers: whatever file is there is left over from a copy that ended abruptly.
        unlink(path);
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return nullptr;
        mode_t old_mask = umask(0177);
        int bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        umask(old_mask);
        if (bound != 0 || listen(s, 8) != 0) {
            close(s);
            if (errno == EADDRINUSE) continue;  // another copy starting at the same moment won
            return nullptr;
        }
        auto listener = std::make_shared<InstanceListener>();
        listener->socket = s;
        listener->path = path;
        listener->handler = handler;
        listener->context = context;
        struct stat status;
        if (stat(path, &status) == 0) listener->inode = status.st_ino;
        // The listening thread and its answering threads own the record; the caller's pointer stays
        // valid until release_instance, which is its last use.
        InstanceListener* handle = listener.get();
        std::thread(listen_loop, std::move(listener)).detach();
        return handle;
    }
    return nullptr;
}

void release_instance(InstanceListener* listener) {
    if (!listener) return;
    std::string path = listener->path;
    ino_t inode = listener->inode;
    // A newer copy may have taken the name over already: only our own socket file goes.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && status.st_ino == inode) unlink(path.c_str());
    listener->stopping = true;
}

bool running_instance_exists() {
    int s = connect_to_running(1000);
    if (s < 0) return false;
    close(s);
    return true;
}

bool send_to_running_instance(int request, int* answer, int timeout_ms) {
    int s = connect_to_running(timeout_ms);
    if (s < 0) return false;
    int32_t value = request;
    bool ok = send(s, &value, sizeof value, MSG_NOSIGNAL) == sizeof value &&
              recv(s, &value, sizeof value, MSG_WAITALL) == sizeof value;
    close(s);
    if (ok && answer) *answer = value;
    return ok;
}

void set_instance_text_handler(InstanceListener* listener, InstanceTextHandler handler) {
    if (listener) listener->text_handler.store(handler);
}

bool send_text_to_running_instance(int request, const std::string& text, int* answer, std::string* answer_text,
                                   int timeout_ms) {
    int s = connect_to_running(timeout_ms);
    if (s < 0) return false;
    int32_t value = request | instance_text_request;
    std::string reply;
    bool ok = send_whole(s, &value, sizeof value) && send_text(s, text) &&
              recv(s, &value, sizeof value, MSG_WAITALL) == sizeof value && receive_text(s, &reply);
    close(s);
    if (ok && answer) *answer = value;
    if (ok && answer_text) *answer_text = reply;
    return ok;
}
