// TLS sessions of the secure listener's connections. The socket names the connection everywhere in
// the request path; a secure one has a session registered under it, which connection_stream finds.
// The socket of a session is non-blocking for its whole life: every wait happens here, bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

struct ServerConfig;
struct TlsSession;

// Whether this build can serve HTTPS at all.
bool tls_available();
// Loads (or makes) the certificate for the settings: the named files, else the certificate kept
// with the settings, else a new self-signed one for this computer's names and addresses. False with
// the reason in `why` (capacity counts the terminator) when none can be had. Safe to call again: a
// certificate whose files changed since is loaded anew, and new connections get it.
bool tls_prepare(const ServerConfig& config, char* why, size_t capacity);
// Forgets the loaded certificate (a stop of the secure listener).
void tls_release();
// The certificate in use: its end of validity (seconds since 1970, 0 without one) and its issuer's
// common name.
int64_t tls_certificate_expiry();
// Whether the certificate in use is the user's or one from the ACME service (not self-signed).
bool tls_certificate_is_issued();

// Starts a server-side session on an accepted connection and registers it; the handshake is made by
// the first reads (tls_peek). False when no session could be made (the socket is left as it was).
bool tls_attach(Socket s);
// The session registered for `s`, or null for a plain connection.
TlsSession* tls_session_of(Socket s);
// Ends the session: close_notify when the handshake was done, then it is unregistered and freed.
// The socket stays open.
void tls_detach(Socket s);

// Whether the handshake is still to be made or finished.
bool tls_handshake_pending(TlsSession* session);
// Plaintext waiting in the session (read from the socket already), so that a wait on the socket
// would miss it.
bool tls_has_buffered(TlsSession* session);
// Looks at up to n plaintext bytes without consuming them, reading and decrypting what the socket
// holds (and moving the handshake on while it is not done). With wait_ms >= 0, waits that long at
// most for the first byte. Bytes, 0 when the peer ended, -1 on failure, would_block (-2) when none
// came in time. At most tls_peek_capacity bytes can be looked at ahead.
constexpr size_t tls_peek_capacity = 80 * 1024;
long tls_peek(TlsSession* session, void* data, size_t n, int wait_ms);
// Consumes up to n bytes, as tls_peek shows them.
long tls_recv(TlsSession* session, void* data, size_t n, int wait_ms);
// Sends up to n bytes now without waiting: bytes taken, would_block (-2) when none, -1 on failure.
// A send that took none must be repeated with the same bytes.
long tls_send_nowait(TlsSession* session, const void* data, size_t n);
// Sends all n bytes, waiting at most idle_ms each time the peer takes nothing; bytes sent.
long tls_send_all(TlsSession* session, const void* data, size_t n, int idle_ms);
// Sends up to `*left` bytes of the open file from `*offset` as the socket takes them now (through
// kernel TLS when the system offers it), advancing both; as send_file_part_nowait.
long tls_send_file_nowait(TlsSession* session, int file, uint64_t* offset, uint64_t* left);
// Sends close_notify once, without waiting (the body's end: the careful close follows on the socket).
void tls_say_goodbye(TlsSession* session);
