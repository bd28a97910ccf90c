// A build without OpenSSL (the Windows one, which Debian gives no OpenSSL for) serves plain HTTP
// only: no session is ever made, and the start says why.
#include <cstdio>

#include "server/tls_session.h"

bool tls_available() { return false; }
bool tls_prepare(const ServerConfig&, char* why, size_t capacity) {
    if (why && capacity) std::snprintf(why, capacity, "HTTPS is not available on this system.");
    return false;
}
void tls_release() {}
int64_t tls_certificate_expiry() { return 0; }
bool tls_certificate_is_issued() { return false; }
bool tls_attach(Socket) { return false; }
TlsSession* tls_session_of(Socket) { return nullptr; }
void tls_detach(Socket) {}
bool tls_handshake_pending(TlsSession*) { return false; }
bool tls_has_buffered(TlsSession*) { return false; }
long tls_peek(TlsSession*, void*, size_t, int) { return -1; }
long tls_recv(TlsSession*, void*, size_t, int) { return -1; }
long tls_send_nowait(TlsSession*, const void*, size_t) { return -1; }
long tls_send_all(TlsSession*, const void*, size_t, int) { return 0; }
long tls_send_file_nowait(TlsSession*, int, uint64_t*, uint64_t*) { return -1; }
void tls_say_goodbye(TlsSession*) {}
