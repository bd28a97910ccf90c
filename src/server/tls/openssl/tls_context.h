// The OpenSSL context new sessions are made from.
#pragma once

#include <openssl/ssl.h>

#include <string>

// A new reference to the context in use (the caller frees it), after a look at whether the
// certificate files changed (at most once a second); null while none is loaded.
SSL_CTX* tls_context_for_new_session();
// Makes a certificate obtained from the ACME service (PEM, key first) the one new sessions get,
// unless the user's own files are in use; false when it does not load.
bool tls_install_issued(const std::string& pem);
// The certificate (PEM, key first) that answers a TLS-ALPN-01 challenge: handshakes that ask for
// "acme-tls/1" get it while it is set; "" ends the challenge.
void tls_set_alpn_challenge(const std::string& pem);
// The folder of the settings file ("" without one), where the program keeps its certificates.
std::string registry_folder();
// A small file's bytes (up to 1 MiB); false when it cannot be read or is empty.
bool read_whole(const std::string& path, std::string* text);
