/*
 * Opens the web server's IPv4 listening socket and lets many workers wait on it. Each waiter has
 * its own epoll instance holding the shared socket, registered exclusively, and the pool's eventfd
 * alarm, registered plainly, so a connection need not wake the whole pool while an alarm does. A
 * wake is only a hint: the listening socket is non-blocking, so a worker that finds the connection
 * already taken gets invalid_socket instead of hanging. Closing a waiter leaves the listening
 * socket and the alarm open.
 */
#include "platform/listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

ListenResult open_listening_socket(uint16_t port, int backlog, Socket* out) {
    *out = invalid_socket;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return ListenResult::failed;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may change errno.
        int error = errno;
        ::close(s);
        return error == EACCES || error == EPERM ? ListenResult::needs_privilege : ListenResult::port_in_use;
    }
    if (::listen(s, backlog) != 0) {
        ::close(s);
        return ListenResult::failed;
    }
    // Seconds to hold a connection in the kernel until its first bytes arrive.
    int defer_seconds = 5;
    ::setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(s);
        return ListenResult::failed;
    }
    *out = s;
    return ListenResult::ok;
}

void shutdown_listening_socket(Socket s) {
    // Shut down but not closed: the descriptor number cannot be reused while other threads still
    // wait on it.
    if (s != invalid_socket) ::shutdown(s, SHUT_RDWR);
}

Socket accept_connection(Socket listening) {
    // accept4 never hands on the listening socket's O_NONBLOCK: the connection is blocking.
    for (;;) {
        int s = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        // A signal interrupted the call, so it is tried again; other errors, an empty queue
        // (EAGAIN) among them, end as invalid_socket.
        if (s < 0 && errno == EINTR) continue;
        return s < 0 ? invalid_socket : s;
    }
}

bool reverse_lookup(uint32_t address, char* name, size_t capacity) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    if (capacity == 0) return false;
    // NI_NAMEREQD makes a missing name an error; without it the numeric address would come back as
    // if it were a name.
    return ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, static_cast<socklen_t>(capacity),
                         nullptr, 0, NI_NAMEREQD) == 0;
}

bool loopback_port_is_free(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return free;
}

struct AcceptWaiter {
    int epoll;
};

struct PoolAlarm {
    int event;
};

PoolAlarm* create_pool_alarm() {
    // Non-blocking, so that clearing an alarm that is not ringing returns at once.
    int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return event < 0 ? nullptr : new PoolAlarm{event};
}

void ring_pool_alarm(PoolAlarm* alarm) {
    if (!alarm) return;
    // An eventfd takes 8 bytes and adds them to its counter; it stays readable until read, so
    // waiters that arrive after the ring wake too.
    uint64_t one = 1;
    ssize_t ignored = ::write(alarm->event, &one, sizeof one);
    (void)ignored;
}

void clear_pool_alarm(PoolAlarm* alarm) {
    if (!alarm) return;
    uint64_t count;
    // One read takes the whole count and leaves zero, so three rings are cleared by one call.
    ssize_t ignored = ::read(alarm->event, &count, sizeof count);
    (void)ignored;
}

AcceptWaiter* open_accept_waiter(Socket listening, PoolAlarm* alarm) {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return nullptr;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.fd = listening;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, listening, &event) != 0) {
        ::close(epoll);
        return nullptr;
    }
    if (alarm) {
        // Not exclusive: a ringing alarm wakes every waiter.
        epoll_event ring{};
        ring.events = EPOLLIN;
        ring.data.fd = alarm->event;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, alarm->event, &ring);
    }
    return new AcceptWaiter{epoll};
}

int wait_for_connection(AcceptWaiter* waiter, int timeout_ms) {
    // One slot is enough, since the caller learns only that something is ready, not which
    // descriptor.
    epoll_event event;
    for (;;) {
        int n = ::epoll_wait(waiter->epoll, &event, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

void close_accept_waiter(AcceptWaiter* waiter) {
    if (!waiter) return;
    ::close(waiter->epoll);
    delete waiter;
}
