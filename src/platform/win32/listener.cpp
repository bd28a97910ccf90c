#include "platform/listener.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/winsock.h"

// Binds a new socket of `family` on every address of that family, or only on `only` (an address of
// that family) when given; its Winsock error, or 0.
static int bind_any(int family, uint16_t port, SOCKET* out, const void* only = nullptr) {
    SOCKET s = new_socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    // Exclusive, not SO_REUSEADDR: on Windows that would let another program bind the same port
    // and take our connections.
    BOOL one = TRUE;
    DWORD zero = 0;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_storage storage{};
    int size;
    if (family == AF_INET6) {
        // One socket for both: IPv4 peers arrive as ::ffff:a.b.c.d.
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, only ? reinterpret_cast<const char*>(&one) : reinterpret_cast<const char*>(&zero), sizeof zero);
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
        int error = WSAGetLastError();
        ::closesocket(s);
        return error;
    }
    *out = s;
    return 0;
}

// The errors of a system without IPv6 (or with it switched off).
static bool is_missing_ipv6(int error) {
    return error == WSAEAFNOSUPPORT || error == WSAEADDRNOTAVAIL || error == WSAEPROTONOSUPPORT;
}

static int bind_dual_stack(uint16_t port, SOCKET* out) {
    int error = bind_any(AF_INET6, port, out);
    if (is_missing_ipv6(error)) error = bind_any(AF_INET, port, out);
    return error;
}

bool is_numeric_address(const char* text) {
    in6_addr six;
    in_addr four;
    return text && winsock_ready() && (::inet_pton(AF_INET, text, &four) == 1 || ::inet_pton(AF_INET6, text, &six) == 1);
}

ListenResult open_listening_socket(uint16_t port, int backlog, Socket* out, const char* address) {
    *out = invalid_socket;
    SOCKET s = INVALID_SOCKET;
    int error = 0;
    if (address && *address) {
        in6_addr six;
        in_addr four;
        if (!winsock_ready()) return ListenResult::failed;
        if (::inet_pton(AF_INET, address, &four) == 1) error = bind_any(AF_INET, port, &s, &four);
        else if (::inet_pton(AF_INET6, address, &six) == 1) error = bind_any(AF_INET6, port, &s, &six);
        else return ListenResult::failed;
        // Not an address of this machine: no other program is to blame.
        if (error == WSAEADDRNOTAVAIL) return ListenResult::failed;
    } else {
        error = bind_dual_stack(port, &s);
    }
    if (error != 0) {
        if (error == WSAEMFILE || error == WSAENOBUFS || error == WSANOTINITIALISED) return ListenResult::failed;
        // Windows reserves no ports for the administrator: WSAEACCES is a port another program
        // holds for its exclusive use.
        return ListenResult::port_in_use;
    }
    u_long non_blocking = 1;
    // A burst of clients must not overflow the queue whatever the setting holds (its range is that of
    // an old socket library): SOMAXCONN asks Winsock for the longest queue it keeps.
    (void)backlog;
    if (::listen(s, SOMAXCONN) != 0 || ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        ::closesocket(s);
        return ListenResult::failed;
    }
    *out = s;
    return ListenResult::ok;
}

void shutdown_listening_socket(Socket s) {
    // A listening socket cannot be shut down on Windows; the waits end through the pool alarm
    // and the close that follows.
    (void)s;
}

Socket accept_connection(Socket listening, uint32_t* peer_address, char* peer_ipv6, size_t peer_ipv6_capacity) {
    sockaddr_storage peer{};
    int length = sizeof peer;
    SOCKET s = ::accept(system_socket(listening), reinterpret_cast<sockaddr*>(&peer), &length);
    if (s != INVALID_SOCKET) {
        // The accepted socket takes the listening one's non-blocking mode; connections are blocking.
        u_long non_blocking = 0;
        ioctlsocket(s, FIONBIO, &non_blocking);
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    *peer_address = s != INVALID_SOCKET ? ipv4_of_address(&peer) : 0;
    if (peer_ipv6 && peer_ipv6_capacity) {
        peer_ipv6[0] = '\0';
        if (s != INVALID_SOCKET && *peer_address == 0 && !address_text(&peer, peer_ipv6, peer_ipv6_capacity))
            peer_ipv6[0] = '\0';
    }
    return s == INVALID_SOCKET ? invalid_socket : static_cast<Socket>(s);
}

bool reverse_lookup(uint32_t address, char* name, size_t capacity) {
    if (capacity == 0 || !winsock_ready()) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, static_cast<DWORD>(capacity), nullptr, 0,
                         NI_NAMEREQD) == 0;
}

bool loopback_port_is_free(uint16_t port) {
    // The same test as the listening socket's bind.
    SOCKET s = INVALID_SOCKET;
    int error = bind_dual_stack(port, &s);
    if (s != INVALID_SOCKET) ::closesocket(s);
    return error == 0;
}

bool port_needs_privilege(uint16_t) { return false; }

// The alarm and the ready count are loopback socket pairs, so that one WSAPoll waits for them and
// for the listening socket together. Winsock has no exclusive wait: a connection wakes every
// waiter, and those that find nothing to take wait again.
struct PoolAlarm {
    SOCKET reader, writer;
    std::mutex mutex;
    bool ringing = false;
};

PoolAlarm* create_pool_alarm() {
    SOCKET reader, writer;
    if (!make_wake_pair(&reader, &writer)) return nullptr;
    return new PoolAlarm{reader, writer};
}

void ring_pool_alarm(PoolAlarm* alarm) {
    if (!alarm) return;
    std::lock_guard lock(alarm->mutex);
    if (alarm->ringing) return;
    alarm->ringing = true;
    wake_pair_ring(alarm->writer);
}

void clear_pool_alarm(PoolAlarm* alarm) {
    if (!alarm) return;
    std::lock_guard lock(alarm->mutex);
    // The ring's byte may still be on its way over loopback: it is waited for, not guessed at.
    if (alarm->ringing) {
        poll_socket(alarm->reader, POLLRDNORM, 1000);
        wake_pair_drain(alarm->reader);
    }
    alarm->ringing = false;
}

struct ReadySignal {
    SOCKET reader, writer;
};

ReadySignal* create_ready_signal() {
    SOCKET reader, writer;
    if (!make_wake_pair(&reader, &writer)) return nullptr;
    return new ReadySignal{reader, writer};
}

void post_ready_signal(ReadySignal* signal) {
    if (signal) wake_pair_ring(signal->writer);
}

bool take_ready_signal(ReadySignal* signal) {
    if (!signal) return false;
    // A post is one byte; the byte of a post just made may still be on its way.
    if (wake_pair_take_one(signal->reader)) return true;
    return poll_socket(signal->reader, POLLRDNORM, 5) == 1 && wake_pair_take_one(signal->reader);
}

struct AcceptWaiter {
    WSAPOLLFD items[3];
    int count;
};

AcceptWaiter* open_accept_waiter(Socket listening, PoolAlarm* alarm, ReadySignal* ready) {
    auto* waiter = new AcceptWaiter{};
    waiter->items[waiter->count++] = {system_socket(listening), POLLRDNORM, 0};
    if (alarm) waiter->items[waiter->count++] = {alarm->reader, POLLRDNORM, 0};
    if (ready) waiter->items[waiter->count++] = {ready->reader, POLLRDNORM, 0};
    return waiter;
}

int wait_for_connection(AcceptWaiter* waiter, int timeout_ms) {
    for (int i = 0; i < waiter->count; ++i) waiter->items[i].revents = 0;
    int n = WSAPoll(waiter->items, static_cast<ULONG>(waiter->count), timeout_ms < 0 ? -1 : timeout_ms);
    if (n == SOCKET_ERROR) return -1;
    return n > 0 ? 1 : 0;
}

void close_accept_waiter(AcceptWaiter* waiter) { delete waiter; }

// Each watched connection reports new bytes once, as an edge-triggered wait would: WSAPoll is level
// triggered, so the bytes waiting at the last report are remembered, and a connection whose bytes
// were all reported is looked at again every few milliseconds instead of waking the wait at once.
// Winsock tells of the peer's end of sending only once every byte before it was read (neither
// WSAPoll nor FD_CLOSE says it earlier), so a head cut short by its client's end waits for its
// deadline here, where Linux answers it at once.
namespace {
struct Watched {
    bool sending;
    u_long reported;  // bytes waiting when last reported
    bool stale;       // readable with nothing new: not asked for reading until it changes
    bool closed;      // its close was reported
};
}  // namespace

struct ConnectionWatch {
    SOCKET reader, writer;
    std::mutex mutex;
    std::map<SOCKET, Watched> sockets;
};

ConnectionWatch* open_connection_watch() {
    SOCKET reader, writer;
    if (!make_wake_pair(&reader, &writer)) return nullptr;
    auto* watch = new ConnectionWatch;
    watch->reader = reader;
    watch->writer = writer;
    return watch;
}

static bool watch_add(ConnectionWatch* watch, Socket s, bool sending) {
    {
        std::lock_guard lock(watch->mutex);
        watch->sockets[system_socket(s)] = Watched{sending, 0, false, false};
    }
    // A wait under way does not know the socket yet.
    wake_pair_ring(watch->writer);
    return true;
}

bool connection_watch_add(ConnectionWatch* watch, Socket s) { return watch_add(watch, s, false); }
bool connection_watch_add_for_sending(ConnectionWatch* watch, Socket s) { return watch_add(watch, s, true); }

void connection_watch_remove(ConnectionWatch* watch, Socket s) {
    std::lock_guard lock(watch->mutex);
    watch->sockets.erase(system_socket(s));
}

int connection_watch_wait(ConnectionWatch* watch, WatchEvent* ready, int capacity, int timeout_ms) {
    std::vector<WSAPOLLFD> items;
    bool any_stale = false;
    {
        std::lock_guard lock(watch->mutex);
        items.reserve(watch->sockets.size() + 1);
        items.push_back({watch->reader, POLLRDNORM, 0});
        for (auto& [s, watched] : watch->sockets) {
            if (watched.closed) continue;
            short events = watched.sending ? POLLWRNORM : 0;
            if (!watched.stale) events |= POLLRDNORM;
            any_stale = any_stale || watched.stale;
            items.push_back({s, events, 0});
        }
    }
    int wait_ms = timeout_ms;
    if (any_stale && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    int n = WSAPoll(items.data(), static_cast<ULONG>(items.size()), wait_ms);
    if (n == SOCKET_ERROR) return -1;
    if (items[0].revents) wake_pair_drain(watch->reader);
    int count = 0;
    std::lock_guard lock(watch->mutex);
    for (size_t i = 1; i < items.size() && count < capacity; ++i) {
        auto it = watch->sockets.find(items[i].fd);
        if (it == watch->sockets.end()) continue;
        Watched& watched = it->second;
        short got = items[i].revents;
        bool gone = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        u_long waiting = 0;
        bool readable_now = (got & POLLRDNORM) != 0 || watched.stale;
        if (readable_now && ioctlsocket(items[i].fd, FIONREAD, &waiting) != 0) gone = true;
        // Readable with nothing waiting: the peer closed.
        if ((got & POLLRDNORM) && waiting == 0) gone = true;
        if (gone) {
            watched.closed = true;
            ready[count++] = {static_cast<Socket>(items[i].fd), true};
            continue;
        }
        bool fresh = readable_now && waiting > watched.reported;
        if (readable_now) {
            watched.stale = !fresh && waiting > 0;
            if (fresh) watched.stale = true;
            watched.reported = waiting;
        }
        if (fresh || (got & POLLWRNORM)) ready[count++] = {static_cast<Socket>(items[i].fd), false};
    }
    return count;
}

void wake_connection_watch(ConnectionWatch* watch) { wake_pair_ring(watch->writer); }

void close_connection_watch(ConnectionWatch* watch) {
    if (!watch) return;
    ::closesocket(watch->reader);
    ::closesocket(watch->writer);
    delete watch;
}
