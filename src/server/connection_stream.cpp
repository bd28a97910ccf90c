/*
 * Routes reads, sends and closes to the TLS session that tls_session_of finds for a socket, or to
 * the plain socket functions when there is none, so callers such as the CGI relay need not know
 * which kind they hold. The lookup is repeated on each call and no state is kept here. Once a
 * close has detached the session, the socket counts as plain.
 */
#include "server/connection_stream.h"

#include "platform/connection_io.h"
#include "platform/file_io.h"
#include "server/tls_session.h"

// A secure connection's blocking calls wait as long as a plain socket's would: its send time-out.
static int idle_ms_of(Socket s) {
    long long ms = socket_send_timeout_ms(s);
    // The value is capped before narrowing to int: 3000000000 ms becomes 2147483647 instead of
    // wrapping to a negative wait.
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

long stream_send_all(Socket s, const void* data, size_t n) {
    if (TlsSession* tls = tls_session_of(s)) return tls_send_all(tls, data, n, idle_ms_of(s));
    return socket_send_all(s, data, n);
}

// Only the plain path tells more data follows; a secure connection sends just as stream_send_all
// does.
long stream_send_all_more(Socket s, const void* data, size_t n) {
    if (TlsSession* tls = tls_session_of(s)) return tls_send_all(tls, data, n, idle_ms_of(s));
    return socket_send_all_more(s, data, n);
}

long stream_send_all_within(Socket s, const void* data, size_t n, int idle_ms) {
    if (TlsSession* tls = tls_session_of(s)) return tls_send_all(tls, data, n, idle_ms);
    return socket_send_all_within(s, data, n, idle_ms);
}

long stream_recv(Socket s, void* data, size_t n) {
    if (TlsSession* tls = tls_session_of(s)) {
        long got = tls_recv(tls, data, n, idle_ms_of(s));
        // A time-out is folded into -1, so callers that test for got <= 0 treat it like any other
        // failed read.
        return got == would_block ? -1 : got;
    }
    return socket_recv(s, data, n);
}

long stream_peek(Socket s, void* data, size_t n) {
    if (TlsSession* tls = tls_session_of(s)) {
        long got = tls_peek(tls, data, n, idle_ms_of(s));
        return got == would_block ? -1 : got;
    }
    return socket_peek(s, data, n);
}

long stream_peek_nowait(Socket s, void* data, size_t n) {
    // Here would_block reaches the caller unchanged: look_at_client needs it to tell a quiet
    // client from one that left.
    if (TlsSession* tls = tls_session_of(s)) return tls_peek(tls, data, n, -1);
    return socket_peek_nowait(s, data, n);
}

int stream_wait_readable(Socket s, int timeout_ms) {
    TlsSession* tls = tls_session_of(s);
    // Bytes the session already holds no longer show on the socket, so waiting there first could
    // sit out the whole time-out with data at hand.
    if (tls && tls_has_buffered(tls)) return 1;
    return socket_wait_readable(s, timeout_ms);
}

bool stream_has_buffered(Socket s) {
    TlsSession* tls = tls_session_of(s);
    return tls && tls_has_buffered(tls);
}

bool stream_is_secure(Socket s) { return tls_session_of(s) != nullptr; }

bool stream_handshake_pending(Socket s) {
    TlsSession* tls = tls_session_of(s);
    return tls && tls_handshake_pending(tls);
}

long stream_send_file_part_nowait(Socket s, int file, uint64_t* offset, uint64_t* left) {
    if (TlsSession* tls = tls_session_of(s)) return tls_send_file_nowait(tls, file, offset, left);
    return send_file_part_nowait(s, file, offset, left);
}

uint64_t stream_send_file(Socket s, const char* path, uint64_t length, uint64_t offset) {
    TlsSession* tls = tls_session_of(s);
    if (!tls) return send_file_to_socket(s, path, length, offset);
    FileStatus status;
    if (!file_status(path, &status) || status.is_folder || offset > status.size) return 0;
    uint64_t left = status.size - offset;
    // With 1000 bytes, offset 900 and length 500, only 100 are sent.
    if (length < left) left = length;
    int file = open_file_for_sending(path, left);
    if (file < 0) return 0;
    uint64_t sent = 0;
    int idle_ms = idle_ms_of(s);
    while (left > 0) {
        // The call itself advances offset and left; the loop ends through them.
        long n = tls_send_file_nowait(tls, file, &offset, &left);
        if (n == would_block_send) {
            // The time-out starts afresh at each stall, so it limits idleness, not the whole
            // transfer.
            if (socket_wait_writable(s, idle_ms) != 1) break;
            continue;
        }
        if (n <= 0) break;
        sent += static_cast<uint64_t>(n);
    }
    close_file_for_sending(file);
    return sent;
}

void stream_end_answer(Socket s) {
    if (TlsSession* tls = tls_session_of(s)) tls_say_goodbye(tls);
}

void stream_close(Socket s) {
    tls_detach(s);
    socket_close(s);
}

void stream_close_gracefully(Socket s, int linger_ms) {
    if (TlsSession* tls = tls_session_of(s)) {
        // The goodbye needs the session, so it comes before the detach.
        tls_say_goodbye(tls);
        tls_detach(s);
        // The careful close below waits in blocking calls; the session kept the socket non-blocking.
        socket_set_blocking(s, true);
    }
    close_connection_gracefully(s, linger_ms);
}
