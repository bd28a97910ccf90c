// Thin wrappers over the BSD socket calls the server needs. A socket is a plain descriptor;
// invalid_socket marks "none". Results follow the system calls: -1 on error.
#pragma once

#include <cstddef>
#include <cstdint>

using Socket = int;
constexpr Socket invalid_socket = -1;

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
int socket_set_blocking(Socket s, bool blocking);
// Bounds every blocking send on the socket: one that the peer takes nothing of for `seconds` fails.
int socket_set_send_timeout(Socket s, unsigned seconds);
void socket_close(Socket s);
// IPv4 addresses in network byte order; 0 when unknown.
uint32_t socket_peer_address(Socket s);
uint32_t socket_local_address(Socket s);
// Dotted-decimal text of an IPv4 address in network byte order; buffer >= 16 bytes.
char* ipv4_text(char* buffer, uint32_t address);
