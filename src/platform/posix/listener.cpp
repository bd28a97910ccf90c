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

#include <cstdio>
#include <mutex>

// Binds a new socket of `family` on every address of that family, or only on `only` (an address of
// that family) when given; its error, or 0.
static int bind_any(int family, uint16_t port, int* out, const void* only = nullptr) {
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    int one = 1, zero = 0;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t size;
    if (family == AF_INET6) {
        // One socket for both: IPv4 peers arrive as ::ffff:a.b.c.d, whatever the system default.
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, only ? &one : &zero, sizeof zero);
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_addr = only ? *static_cast<const in6_addr*>(only) : in6addr_any;
        six->sin6_port = htons(port);
        size = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        four->sin_family = AF_INET;
        four->sin_addr.s_addr = only ? static_cast<const in_addr*>(only)->s_addr : htonl(INADDR_ANY);
        four->sin_port = htons(port);
        size = sizeof *four;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        int error = errno;
        ::close(s);
        return error;
    }
    *out = s;
    return 0;
}

// The queue of connections waiting for a worker. The setting's old bound (30) dates from a socket
// library that could hold no more; a burst of 64 clients against such a queue overflows it, and the
// kernel drops SYNs and first segments that the clients resend only after 200 ms to 1 s. So the
// queue is at least as long as the system allows (somaxconn; the kernel caps any larger request
// there), and never shorter than 4096 where the system lets it be that long.
static int listen_backlog(int asked) {
    int allowed = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        if (std::fscanf(f, "%d", &allowed) != 1) allowed = 0;
        std::fclose(f);
    }
    int backlog = allowed > 4096 ? allowed : 4096;
    return asked > backlog ? asked : backlog;
}

// The errors of a system without IPv6 (or with it switched off).
static bool is_missing_ipv6(int error) {
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT;
}

bool is_numeric_address(const char* text) {
    in6_addr six;
    in_addr four;
    return text && (::inet_pton(AF_INET, text, &four) == 1 || ::inet_pton(AF_INET6, text, &six) == 1);
}

ListenResult open_listening_socket(uint16_t port, int backlog, Socket* out, const char* address) {
    *out = invalid_socket;
    int s = -1;
    int error = 0;
    in6_addr six;
    in_addr four;
    if (address && *address) {
        if (::inet_pton(AF_INET, address, &four) == 1) error = bind_any(AF_INET, port, &s, &four);
        else if (::inet_pton(AF_INET6, address, &six) == 1) error = bind_any(AF_INET6, port, &s, &six);
        else return ListenResult::failed;
        // Not an address of this machine: no other program is to blame.
        if (error == EADDRNOTAVAIL) return ListenResult::failed;
    } else {
        // IPv6 and IPv4 together where the system has IPv6; IPv4 alone otherwise.
        error = bind_any(AF_INET6, port, &s);
        if (is_missing_ipv6(error)) error = bind_any(AF_INET, port, &s);
    }
    if (error != 0) {
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) return ListenResult::failed;
        return error == EACCES || error == EPERM ? ListenResult::needs_privilege : ListenResult::port_in_use;
    }
    if (::listen(s, listen_backlog(backlog)) != 0) {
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
    if (s != invalid_socket) ::shutdown(s, SHUT_RDWR);
}

// One descriptor kept free for the moment the process has none left: closing it lets the
// connection at the head of the queue be accepted and closed at once. Left in the queue, that
// connection would wake every waiting worker again and again while nothing can take it.
static std::mutex reserve_lock;
static std::once_flag reserve_opened;
static int reserve_descriptor = -1;  // under the lock; -1 while in use or unavailable

static void open_reserve() { reserve_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

static void shed_one_connection(Socket listening) {
    {
        std::lock_guard lock(reserve_lock);
        if (reserve_descriptor < 0) open_reserve();
        if (reserve_descriptor >= 0) {
            ::close(reserve_descriptor);
            reserve_descriptor = -1;
            int s = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) ::close(s);
            open_reserve();
        }
    }
    // A pause, so that the workers do not spin while descriptors stay short.
    ::usleep(50 * 1000);
}

Socket accept_connection(Socket listening, uint32_t* peer_address, char* peer_ipv6, size_t peer_ipv6_capacity) {
    std::call_once(reserve_opened, [] {
        std::lock_guard lock(reserve_lock);
        open_reserve();
    });
    // accept4 never hands on the listening socket's O_NONBLOCK: the connection is blocking. The
    // peer's address comes with it, which spares every request a getpeername.
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int s = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (s < 0 && errno == EINTR) continue;
        if (s < 0 && (errno == EMFILE || errno == ENFILE)) shed_one_connection(listening);
        *peer_address = s >= 0 ? ipv4_of_address(&peer) : 0;
        if (peer_ipv6 && peer_ipv6_capacity) {
            peer_ipv6[0] = '\0';
            if (s >= 0 && *peer_address == 0 && !address_text(&peer, peer_ipv6, peer_ipv6_capacity)) peer_ipv6[0] = '\0';
        }
        return s < 0 ? invalid_socket : s;
    }
}

bool reverse_lookup(uint32_t address, char* name, size_t capacity) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    if (capacity == 0) return false;
    return ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, static_cast<socklen_t>(capacity),
                         nullptr, 0, NI_NAMEREQD) == 0;
}

bool loopback_port_is_free(uint16_t port) {
    // The same test as the listening socket's bind.
    int s = -1;
    int error = bind_any(AF_INET6, port, &s);
    if (is_missing_ipv6(error)) error = bind_any(AF_INET, port, &s);
    if (s >= 0) ::close(s);
    return error == 0;
}

bool port_needs_privilege(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // The kernel checks the privilege before it looks whether the port is taken.
    bool refused = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    ::close(s);
    return refused;
}

struct AcceptWaiter {
    int epoll;
};

// The alarm, the ready signal and a watch's wake are each an eventfd counter. A semaphore's read
// takes one from the count, any other's the whole count.
static int open_event_counter(bool semaphore) {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | (semaphore ? EFD_SEMAPHORE : 0));
}

static void add_to_event_counter(int event) {
    uint64_t one = 1;
    ssize_t ignored = ::write(event, &one, sizeof one);
    (void)ignored;
}

// False when the count was zero.
static bool take_from_event_counter(int event) {
    uint64_t count;
    return ::read(event, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

struct PoolAlarm {
    int event;
};

PoolAlarm* create_pool_alarm() {
    int event = open_event_counter(false);
    return event < 0 ? nullptr : new PoolAlarm{event};
}

void ring_pool_alarm(PoolAlarm* alarm) {
    if (alarm) add_to_event_counter(alarm->event);
}

void clear_pool_alarm(PoolAlarm* alarm) {
    if (alarm) take_from_event_counter(alarm->event);
}

struct ReadySignal {
    int event;
};

ReadySignal* create_ready_signal() {
    int event = open_event_counter(true);
    return event < 0 ? nullptr : new ReadySignal{event};
}

void post_ready_signal(ReadySignal* signal) {
    if (signal) add_to_event_counter(signal->event);
}

bool take_ready_signal(ReadySignal* signal) { return signal && take_from_event_counter(signal->event); }

AcceptWaiter* open_accept_waiter(Socket listening, PoolAlarm* alarm, ReadySignal* ready) {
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
    if (ready) {
        // Exclusive: a connection made ready wakes one waiter, as one on the listening socket does.
        epoll_event one{};
        one.events = EPOLLIN | EPOLLEXCLUSIVE;
        one.data.fd = ready->event;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, ready->event, &one);
    }
    return new AcceptWaiter{epoll};
}

int wait_for_connection(AcceptWaiter* waiter, int timeout_ms) {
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

struct ConnectionWatch {
    int epoll;
    int wake;
};

ConnectionWatch* open_connection_watch() {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return nullptr;
    int wake = open_event_counter(false);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    if (wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
        if (wake >= 0) ::close(wake);
        ::close(epoll);
        return nullptr;
    }
    return new ConnectionWatch{epoll, wake};
}

bool connection_watch_add(ConnectionWatch* watch, Socket s) {
    epoll_event event{};
    // Edge-triggered: bytes that stay unread (a head not yet whole) must not wake the wait again and
    // again, only new ones.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = s;
    return ::epoll_ctl(watch->epoll, EPOLL_CTL_ADD, s, &event) == 0;
}

bool connection_watch_add_for_sending(ConnectionWatch* watch, Socket s) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.fd = s;
    return ::epoll_ctl(watch->epoll, EPOLL_CTL_ADD, s, &event) == 0;
}

void connection_watch_remove(ConnectionWatch* watch, Socket s) { ::epoll_ctl(watch->epoll, EPOLL_CTL_DEL, s, nullptr); }

int connection_watch_wait(ConnectionWatch* watch, WatchEvent* ready, int capacity, int timeout_ms) {
    epoll_event events[64];
    int limit = capacity < 64 ? capacity : 64;
    int n;
    do n = ::epoll_wait(watch->epoll, events, limit, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == watch->wake) {
            take_from_event_counter(watch->wake);
        } else {
            ready[count++] = {events[i].data.fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0};
        }
    }
    return count;
}

void wake_connection_watch(ConnectionWatch* watch) { add_to_event_counter(watch->wake); }

void close_connection_watch(ConnectionWatch* watch) {
    if (!watch) return;
    ::close(watch->wake);
    ::close(watch->epoll);
    delete watch;
}
