// Certificates from an ACME service (RFC 8555) for the name or address the server is reached at:
// HTTP-01 answered by this server on its plain port, the account key and the certificate kept
// beside the settings (0600), renewed at two thirds of the lifetime.
#pragma once

#include <cstddef>
#include <string>

struct ServerConfig;

// Starts obtaining (or renewing) the certificate in the background when AcmeDirectory and
// AcmeIdentifier are set; a certificate obtained is installed for new connections at once.
void start_acme_client(const ServerConfig& config);
// Ends the background work; returns once it has ended.
void stop_acme_client();
// The answer to an HTTP-01 challenge for `token` while one is pending; false otherwise.
bool acme_challenge_answer(const char* token, std::string* key_authorization);
// The last problem of the client ("" when none): a refused order and why.
std::string acme_problem();
// The certificate kept from an earlier order, as PEM (key first), when it is still valid; "" else.
std::string acme_kept_certificate();
