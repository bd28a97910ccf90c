#include "platform/child_process.h"
#include "platform/posix/spawn_signals.h"
#include "platform/threads.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

static void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

int child_process_start(const char* const* argv, const char* const* envp, const char* folder,
                        ChildProcess* child) {
    *child = ChildProcess{0, -1, -1, -1, false, -1};
    // O_CLOEXEC from the start: a script started by another worker at the same moment must never
    // inherit our ends, or our script would not see the end of its input.
    int in_pipe[2];
    int out_pipe[2];
    int error_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return 0;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        close_fd(in_pipe[0]);
        close_fd(in_pipe[1]);
        return 0;
    }
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close_fd(fd);
        return 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // Kept apart: a warning on standard error inside the header block would break the answer.
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
    // The listening socket and other clients' connections are not the script's business, and an
    // inherited connection would stay open after the request ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (folder && folder[0]) posix_spawn_file_actions_addchdir_np(&actions, folder);

    short flags = POSIX_SPAWN_SETPGROUP;
    reset_spawned_signals(&attributes, &flags);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    char* const* args = const_cast<char* const*>(argv);
    char* const* environment = const_cast<char* const*>(envp);
    bool has_slash = false;
    for (const char* c = argv[0]; *c; ++c) has_slash = has_slash || *c == '/';
    int error = has_slash ? ::posix_spawn(&pid, argv[0], &actions, &attributes, args, environment)
                          : ::posix_spawnp(&pid, argv[0], &actions, &attributes, args, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(error_pipe[1]);
    if (error != 0) {
        close_fd(in_pipe[1]);
        close_fd(out_pipe[0]);
        close_fd(error_pipe[0]);
        return 0;
    }
    for (int fd : {in_pipe[1], out_pipe[0], error_pipe[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    child->pid = pid;
    child->pidfd = open_pidfd(pid);
    child->input = in_pipe[1];
    child->output = out_pipe[0];
    child->errors = error_pipe[0];
    return 1;
}

int file_is_executable(const char* path) {
    struct stat info{};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return ::access(path, X_OK) == 0 ? 1 : 0;
}

int child_process_has_ended(const ChildProcess* child) {
    if (child->pid <= 0 || child->reaped) return 1;
    siginfo_t info{};
    // WNOWAIT leaves it a zombie: until it is reaped its pid, and so its group id, stays ours.
    for (;;) {
        int r = ::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 1;
        return info.si_pid != 0 ? 1 : 0;
    }
}

static void reap(ChildProcess* child) {
    if (child->pid <= 0 || child->reaped) return;
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->reaped = true;
}

void child_process_terminate(ChildProcess* child, int grace_ms) {
    if (child->pid <= 0 || child->reaped) return;
    ::kill(-child->pid, SIGTERM);
    long long deadline = monotonic_ms() + grace_ms;
    while (!child_process_has_ended(child)) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) break;
        if (child->pidfd >= 0) {
            pollfd p{child->pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            ::usleep(5000);
        }
    }
    // Helpers the script started in the background may ignore SIGTERM or not have died yet; the
    // leader is still unreaped here, so the group id cannot name anybody else's processes.
    ::kill(-child->pid, SIGKILL);
    reap(child);
}

void child_process_close(ChildProcess* child) {
    pipe_close(&child->input);
    pipe_close(&child->output);
    pipe_close(&child->errors);
    reap(child);
    pipe_close(&child->pidfd);
    child->pid = 0;
}

long pipe_read(int fd, void* data, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, data, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
        return -1;
    }
}

long pipe_write(int fd, const void* data, size_t n) {
    // SIGPIPE is blocked in this thread around the write and a pending one is taken back, so a
    // script that closed its input gives EPIPE instead of ending the whole server.
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending_before;
    sigpending(&pending_before);
    long result;
    for (;;) {
        ssize_t put = ::write(fd, data, n);
        if (put >= 0) {
            result = put;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            result = -2;
            break;
        }
        if (errno == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
            timespec zero{0, 0};
            while (::sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        result = -1;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

size_t pipe_capacity(int fd) {
    int size = ::fcntl(fd, F_GETPIPE_SZ);
    // Without an answer, the largest pipe an unprivileged program can ask for.
    return size > 0 ? static_cast<size_t>(size) : 1048576;
}

void pipe_close(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

int wait_for_items(WaitItem* items, int count, int timeout_ms) {
    constexpr int capacity = 8;
    pollfd fds[capacity];
    int map[capacity];
    int used = 0;
    for (int i = 0; i < count && used < capacity; ++i) {
        items[i].readable = false;
        items[i].writable = false;
        if (items[i].fd < 0 || (!items[i].want_read && !items[i].want_write)) continue;
        short events = 0;
        if (items[i].want_read) events |= POLLIN;
        if (items[i].want_write) events |= POLLOUT;
        fds[used] = pollfd{items[i].fd, events, 0};
        map[used++] = i;
    }
    int r;
    for (;;) {
        r = ::poll(fds, static_cast<nfds_t>(used), timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (r <= 0) return r;
    for (int k = 0; k < used; ++k) {
        WaitItem& item = items[map[k]];
        short got = fds[k].revents;
        if (item.want_read && (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) item.readable = true;
        if (item.want_write && (got & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) item.writable = true;
    }
    return r;
}

int socket_wait_fd(Socket s) { return s; }
