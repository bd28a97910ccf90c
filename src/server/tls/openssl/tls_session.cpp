// Server-side TLS sessions over non-blocking sockets, with their plaintext kept in an inbox of our
// own: the request reader peeks at a whole head before it takes any of it, and OpenSSL's own peek
// shows one record at a time.
#include "server/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/connection_io.h"
#include "platform/file_io.h"
#include "platform/threads.h"
#include "server/tls/openssl/tls_context.h"

struct TlsSession {
    SSL* ssl = nullptr;
    Socket socket = invalid_socket;
    std::vector<char> inbox;
    size_t begin = 0, end = 0;
    bool handshaken = false;
    bool ended = false;       // the peer closed (cleanly or not)
    bool failed = false;
    bool wants_write = false; // the last call waits for room to send, not for bytes
    bool goodbye = false;
};

namespace {

// Sessions by socket, in shards so that workers of different connections seldom meet on a lock; a
// plain-only server never takes one (the count is zero).
constexpr size_t shard_count = 64;
struct Shard {
    std::mutex mutex;
    std::unordered_map<Socket, TlsSession*> sessions;
};
std::array<Shard, shard_count>& shards = *new std::array<Shard, shard_count>;
std::atomic<size_t> session_count{0};

Shard& shard_of(Socket s) { return shards[(static_cast<size_t>(s) * 0x9E3779B97F4A7C15ull >> 58) % shard_count]; }

size_t buffered(const TlsSession* t) { return t->end - t->begin; }

// What an OpenSSL call's failure means: 0 to wait (wants_write tells for what), -1 for the end.
int classify(TlsSession* t, int result) {
    int error = SSL_get_error(t->ssl, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
        t->wants_write = false;
        return 0;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
        t->wants_write = true;
        return 0;
    }
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && result == 0)) t->ended = true;
    else t->failed = true;
    return -1;
}

// Moves the handshake on and decrypts what the socket holds into the inbox, up to its capacity.
void fill(TlsSession* t) {
    while (!t->ended && !t->failed) {
        if (!t->handshaken) {
            int r = SSL_do_handshake(t->ssl);
            if (r != 1) {
                classify(t, r);
                return;
            }
            t->handshaken = true;
        }
        if (t->begin == t->end) t->begin = t->end = 0;
        if (t->inbox.size() - t->end < 16 * 1024 && t->begin > 0) {
            std::memmove(t->inbox.data(), t->inbox.data() + t->begin, buffered(t));
            t->end -= t->begin;
            t->begin = 0;
        }
        if (t->end == t->inbox.size()) {
            if (t->inbox.size() >= tls_peek_capacity) return;
            size_t grown = t->inbox.empty() ? 16 * 1024 : t->inbox.size() * 2;
            t->inbox.resize(grown < tls_peek_capacity ? grown : tls_peek_capacity);
        }
        int r = SSL_read(t->ssl, t->inbox.data() + t->end, static_cast<int>(t->inbox.size() - t->end));
        if (r <= 0) {
            classify(t, r);
            return;
        }
        t->end += static_cast<size_t>(r);
    }
}

// Waits until the socket can move the session on, by the deadline; false when time ran out.
bool wait_for_socket(TlsSession* t, long long deadline_ms) {
    long long left = deadline_ms - monotonic_ms();
    if (left <= 0) return false;
    int ms = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
    int ready = t->wants_write ? socket_wait_writable(t->socket, ms) : socket_wait_readable(t->socket, ms);
    return ready == 1;
}

long look(TlsSession* t, void* data, size_t n, int wait_ms, bool consume) {
    // Handshakes are the collector's, which never waits: a worker that meets an unfinished one (its
    // head time ran out) does not wait on it either.
    if (!t->handshaken) wait_ms = -1;
    long long deadline = wait_ms >= 0 ? monotonic_ms() + wait_ms : 0;
    for (;;) {
        if (buffered(t) < n) fill(t);
        if (buffered(t) > 0) {
            size_t count = buffered(t) < n ? buffered(t) : n;
            std::memcpy(data, t->inbox.data() + t->begin, count);
            if (consume) t->begin += count;
            return static_cast<long>(count);
        }
        if (t->failed) return -1;
        if (t->ended) return 0;
        if (wait_ms < 0 || !wait_for_socket(t, deadline)) return would_block;
    }
}

}  // namespace

bool tls_attach(Socket s) {
    SSL_CTX* context = tls_context_for_new_session();
    if (!context) return false;
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);  // the session holds its own reference
    if (!ssl) return false;
    if (socket_set_blocking(s, false) != 0 || SSL_set_fd(ssl, static_cast<int>(s)) != 1) {
        SSL_free(ssl);
        return false;
    }
    SSL_set_accept_state(ssl);
    auto* t = new TlsSession;
    t->ssl = ssl;
    t->socket = s;
    Shard& shard = shard_of(s);
    std::lock_guard lock(shard.mutex);
    shard.sessions[s] = t;
    session_count.fetch_add(1, std::memory_order_release);
    return true;
}

TlsSession* tls_session_of(Socket s) {
    if (session_count.load(std::memory_order_acquire) == 0) return nullptr;
    Shard& shard = shard_of(s);
    std::lock_guard lock(shard.mutex);
    auto it = shard.sessions.find(s);
    return it == shard.sessions.end() ? nullptr : it->second;
}

void tls_detach(Socket s) {
    if (session_count.load(std::memory_order_acquire) == 0) return;
    TlsSession* t = nullptr;
    {
        Shard& shard = shard_of(s);
        std::lock_guard lock(shard.mutex);
        auto it = shard.sessions.find(s);
        if (it == shard.sessions.end()) return;
        t = it->second;
        shard.sessions.erase(it);
        session_count.fetch_sub(1, std::memory_order_release);
    }
    tls_say_goodbye(t);
    SSL_free(t->ssl);
    delete t;
}

bool tls_handshake_pending(TlsSession* t) { return !t->handshaken && !t->failed && !t->ended; }

bool tls_has_buffered(TlsSession* t) { return buffered(t) > 0 || SSL_pending(t->ssl) > 0; }

long tls_peek(TlsSession* t, void* data, size_t n, int wait_ms) { return look(t, data, n, wait_ms, false); }

long tls_recv(TlsSession* t, void* data, size_t n, int wait_ms) { return look(t, data, n, wait_ms, true); }

long tls_send_nowait(TlsSession* t, const void* data, size_t n) {
    if (t->failed || !t->handshaken) return -1;
    if (n == 0) return 0;
    int chunk = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
    int r = SSL_write(t->ssl, data, chunk);
    if (r > 0) return r;
    return classify(t, r) == 0 ? would_block : -1;
}

long tls_send_all(TlsSession* t, const void* data, size_t n, int idle_ms) {
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < n) {
        long r = tls_send_nowait(t, bytes + sent, n - sent);
        if (r == would_block) {
            if (!wait_for_socket(t, monotonic_ms() + idle_ms)) break;
            continue;
        }
        if (r <= 0) break;
        sent += static_cast<size_t>(r);
    }
    return static_cast<long>(sent);
}

long tls_send_file_nowait(TlsSession* t, int file, uint64_t* offset, uint64_t* left) {
    if (t->failed || !t->handshaken) return -1;
    uint64_t total = 0;
#ifndef OPENSSL_NO_KTLS
    // With the kernel doing the encryption, the file goes from the page cache as it does in plain.
    if (BIO_get_ktls_send(SSL_get_wbio(t->ssl))) {
        while (*left > 0) {
            size_t chunk = *left < (1u << 20) ? static_cast<size_t>(*left) : (1u << 20);
            ossl_ssize_t r = SSL_sendfile(t->ssl, file, static_cast<off_t>(*offset), chunk, 0);
            if (r <= 0) {
                if (classify(t, static_cast<int>(r)) == 0) break;
                return -1;
            }
            *offset += static_cast<uint64_t>(r);
            *left -= static_cast<uint64_t>(r);
            total += static_cast<uint64_t>(r);
        }
        if (total == 0 && *left > 0) return would_block_send;
        return static_cast<long>(total);
    }
#endif
    // A send that took nothing is repeated with the same bytes, read again from the same offset.
    char buffer[64 * 1024];
    while (*left > 0) {
        size_t wanted = *left < sizeof buffer ? static_cast<size_t>(*left) : sizeof buffer;
        long got = read_file_part(file, buffer, wanted, *offset);
        if (got != static_cast<long>(wanted)) return -1;  // the file was cut short meanwhile
        long r = tls_send_nowait(t, buffer, wanted);
        if (r == would_block) break;
        if (r <= 0) return -1;
        *offset += static_cast<uint64_t>(r);
        *left -= static_cast<uint64_t>(r);
        total += static_cast<uint64_t>(r);
    }
    if (total == 0 && *left > 0) return would_block_send;
    return static_cast<long>(total);
}

void tls_say_goodbye(TlsSession* t) {
    if (t->goodbye || !t->handshaken || t->failed) return;
    t->goodbye = true;
    // Once only, never waiting: what the socket takes now goes, and the careful close follows.
    SSL_shutdown(t->ssl);
    ERR_clear_error();
}
