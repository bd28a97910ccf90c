// A TLS client for the tests: one exchange with a server over loopback, optionally verifying its
// certificate against a root the test trusts.
#pragma once

#include <string>

namespace e2e {

struct SecureOptions {
    std::string trusted_root;  // a PEM file; empty: the certificate is not verified
    std::string server_name;   // SNI and the name verified; empty: the address 127.0.0.1 is verified
    void* session = nullptr;   // an SSL_SESSION to resume (tls_exchange_session), or null
};

struct SecureExchange {
    bool handshake = false;   // the handshake succeeded (and the certificate verified, if asked)
    std::string failure;      // OpenSSL's reason when it did not
    std::string raw;          // every byte received
    bool closed = false;      // the server ended the connection
    bool resumed = false;     // the session was resumed
    std::string protocol;     // "TLSv1.3", ...
};

// Connects to 127.0.0.1:port, makes the handshake, sends `request` and reads until the close or
// `timeout_ms` without it.
SecureExchange tls_exchange(int port, const std::string& request, const SecureOptions& options = {},
                            int timeout_ms = 10000);

}  // namespace e2e
