// The listening socket of the web server and host look-ups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

enum class ListenResult {
    ok,
    port_in_use,     // another program holds the port
    needs_privilege, // the port is reserved for the administrator
    failed,          // no socket, or listen failed
};

// A non-blocking TCP socket on every local address with SO_REUSEADDR, listening with a queue of
// `backlog` or the longest the system allows (somaxconn, at least 4096), whichever is longer:
// IPv6 and IPv4 together where the system has IPv6 (IPv4 peers then arrive in mapped form and are
// handed out as IPv4), IPv4 alone otherwise. Connections are handed out only once they carry data, so that a client that connects
// and stays silent does not occupy a worker until then.
// With `address` (an IPv4 or IPv6 text, not empty), only on that local address; an address that is
// not one of this machine's answers failed.
ListenResult open_listening_socket(uint16_t port, int backlog, Socket* out, const char* address = nullptr);
// Whether `text` is an IPv4 or IPv6 address in numeric form (what a listening address may be).
bool is_numeric_address(const char* text);
// Makes every waiting and later poll or accept on the socket return (used before closing it).
void shutdown_listening_socket(Socket s);
// Accepts one connection, in blocking mode, and stores its peer's IPv4 address (network byte order;
// 0 for any other kind) and, for an IPv6 peer, its text in peer_ipv6 ("" otherwise); invalid_socket
// when nothing waits or the socket is gone.
Socket accept_connection(Socket listening, uint32_t* peer_address, char* peer_ipv6 = nullptr,
                         size_t peer_ipv6_capacity = 0);
// Host name of an IPv4 address (network byte order) by reverse look-up; false when none.
bool reverse_lookup(uint32_t address, char* name, size_t capacity);
// True when a TCP socket could bind 127.0.0.1:port right now.
bool loopback_port_is_free(uint16_t port);
// True when this user may not listen on `port` at all (a port below the system's first unprivileged
// port, without the privilege to bind it); a port that is merely in use is not reported.
bool port_needs_privilege(uint16_t port);

// One worker's wait for connections on the shared listening socket. Many workers wait on one socket;
// a connection wakes one of them instead of all (a plain poll would wake the whole pool for each
// connection, and the pool would fight over the socket's lock). A stop must wake all of them: that
// is the alarm's job.
struct AcceptWaiter;
struct PoolAlarm;
// The alarm that wakes every waiter at once; it rings until it is cleared. Null when unavailable.
PoolAlarm* create_pool_alarm();
void ring_pool_alarm(PoolAlarm* alarm);
void clear_pool_alarm(PoolAlarm* alarm);
// A count of connections ready to be served that wakes one waiter per connection (a semaphore).
struct ReadySignal;
// Null when unavailable.
ReadySignal* create_ready_signal();
void post_ready_signal(ReadySignal* signal);
// Takes one from the count without waiting; false when it is zero.
bool take_ready_signal(ReadySignal* signal);
// A waiter on `listening` that the alarm also wakes, and the ready signal too (one waiter per
// connection posted); either may be null. Null when the system has no exclusive wait; wait with
// socket_wait_readable then.
AcceptWaiter* open_accept_waiter(Socket listening, PoolAlarm* alarm, ReadySignal* ready = nullptr);
// 1 when a connection may be waiting, the socket was shut down, the alarm rings or the ready signal
// was posted; 0 on time-out;
// -1 on error.
int wait_for_connection(AcceptWaiter* waiter, int timeout_ms);
void close_accept_waiter(AcceptWaiter* waiter);

// Connections waited on together until they have something to read or their peer closes.
struct ConnectionWatch;
// Null when unavailable.
ConnectionWatch* open_connection_watch();
bool connection_watch_add(ConnectionWatch* watch, Socket s);
// Watches a socket being sent to: an event comes when the peer has taken bytes (room to send), has
// sent some, or is gone.
bool connection_watch_add_for_sending(ConnectionWatch* watch, Socket s);
void connection_watch_remove(ConnectionWatch* watch, Socket s);
struct WatchEvent {
    Socket socket;
    bool closed;  // the peer will send nothing more
};
// Waits up to timeout_ms (< 0: forever) and stores up to `capacity` sockets on which new bytes have
// arrived (each arrival reports once) or whose peer closed; their count, 0 on time-out or a wake, -1
// on error.
int connection_watch_wait(ConnectionWatch* watch, WatchEvent* events, int capacity, int timeout_ms);
// Makes the current or next wait return (from any thread).
void wake_connection_watch(ConnectionWatch* watch);
void close_connection_watch(ConnectionWatch* watch);
