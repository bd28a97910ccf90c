/*
 * Makes one TLS connection to a loopback port, sends a request and gathers the answer together
 * with how the handshake and the close went. The options must be applied between SSL_new() and
 * SSL_connect(), since they shape the handshake.
 */
#include "support/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/e2e.h"

namespace e2e {

// Takes the oldest queued error and drops the rest, so they cannot show up in a later exchange's
// failure.
static std::string last_error() {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

SecureExchange tls_exchange(int port, const std::string& request, const SecureOptions& options, int timeout_ms) {
    SecureExchange result;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Without a root no verification is asked for, and the handshake succeeds whatever certificate
    // the server shows.
    if (!options.trusted_root.empty()) {
        SSL_CTX_load_verify_locations(context, options.trusted_root.c_str(), nullptr);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    int s = connect_loopback(port);
    if (s < 0) {
        SSL_CTX_free(context);
        result.failure = "no connection";
        return result;
    }
    // The exchange must end even when the server never answers.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // 2500 ms become 2 s and 500000 µs. The limit applies to each receive, including those of the
    // handshake, not to the exchange as a whole.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, s);
    if (!options.server_name.empty()) {
        SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
        SSL_set1_host(ssl, options.server_name.c_str());
    } else if (!options.trusted_root.empty()) {
        // With no name to check, the certificate has to be valid for the loopback address itself.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    }
    if (options.session) SSL_set_session(ssl, static_cast<SSL_SESSION*>(options.session));
    if (SSL_connect(ssl) != 1) {
        result.failure = last_error();
        // OpenSSL's own error says only that verification failed; this adds the reason.
        if (SSL_get_verify_result(ssl) != X509_V_OK)
            result.failure += std::string(" ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl));
    } else {
        result.handshake = true;
        result.resumed = SSL_session_reused(ssl) == 1;
        result.protocol = SSL_get_version(ssl);
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        for (;;) {
            int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got > 0) {
                result.raw.append(buffer, static_cast<size_t>(got));
                continue;
            }
            int error = SSL_get_error(ssl, got);
            // A receive that timed out leaves this false, which tells a silent server from one
            // that closed.
            result.closed = error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno != EAGAIN);
            break;
        }
    }
    // SSL_set_fd() does not hand over the socket, so it is closed separately.
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(s);
    return result;
}

}  // namespace e2e
