// Without TLS there is nothing to obtain a certificate for.
#include "server/acme_client.h"

void start_acme_client(const ServerConfig&) {}
void stop_acme_client() {}
bool acme_challenge_answer(const char*, std::string*) { return false; }
std::string acme_problem() { return ""; }
std::string acme_kept_certificate() { return ""; }
