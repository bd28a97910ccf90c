// Thin wrappers over the BSD socket calls the server needs. A socket is the system's own handle (a
// descriptor; on Windows a SOCKET, which is pointer-sized); invalid_socket marks "none". Results
// follow the system calls: -1 on error.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
using Socket = uintptr_t;
constexpr Socket invalid_socket = ~static_cast<uintptr_t>(0);
#else
using Socket = int;
constexpr Socket invalid_socket = -1;
#endif

// Sends up to n bytes in one call; bytes accepted or -1. Never raises SIGPIPE.
long socket_send(Socket s, const void* data, size_t n);
// Sends all n bytes, retrying partial sends; bytes sent (less than n after an error).
long socket_send_all(Socket s, const void* data, size_t n);
// Sends all n bytes without ever blocking longer than idle_ms for the peer to take more; bytes sent
// (less than n after an error or when the peer accepted nothing for idle_ms).
long socket_send_all_within(Socket s, const void* data, size_t n, int idle_ms);
// Receives up to n bytes; 0 when the peer closed, -1 on error or time-out.
long socket_recv(Socket s, void* data, size_t n);
// Looks at up to n waiting bytes without consuming them.
long socket_peek(Socket s, void* data, size_t n);
// Waits until the socket is readable: 1 readable, 0 time-out, -1 error. timeout_ms < 0 waits forever.
int socket_wait_readable(Socket s, int timeout_ms);
// Waits until the socket has room to send (or has failed): 1, 0 on time-out, -1 on error.
int socket_wait_writable(Socket s, int timeout_ms);
int socket_set_blocking(Socket s, bool blocking);
// Bounds every blocking send on the socket: one that the peer takes nothing of for `seconds` fails.
// Set on a listening socket, it holds for every connection accepted from it.
int socket_set_send_timeout(Socket s, unsigned seconds);
void socket_close(Socket s);
// IPv4 addresses in network byte order; 0 when unknown.
uint32_t socket_peer_address(Socket s);
uint32_t socket_local_address(Socket s);
// The connection's peer (or local end) as text: dotted for IPv4, also for an IPv4 peer of the
// dual-stack listening socket; the IPv6 form otherwise. `capacity` at least 46; false on failure.
bool socket_address_text(Socket s, bool peer, char* buffer, size_t capacity);
// Of a system socket address (sockaddr_in or sockaddr_in6): its IPv4 address, also when mapped into
// IPv6, else 0; and its text as above.
uint32_t ipv4_of_address(const void* address);
bool address_text(const void* address, char* buffer, size_t capacity);
// Dotted-decimal text of an IPv4 address in network byte order; buffer >= 16 bytes.
char* ipv4_text(char* buffer, uint32_t address);
