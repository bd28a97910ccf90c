// The OpenSSL context new sessions are made from.
#pragma once

#include <openssl/ssl.h>

// A new reference to the context in use (the caller frees it), after a look at whether the
// certificate files changed (at most once a second); null while none is loaded.
SSL_CTX* tls_context_for_new_session();
