// The HTTPS listener beside the HTTP one. Its own thread accepts connections and hands each, with a
// TLS session on it, to the head collector, which makes the handshake as the bytes come without
// holding a worker; the pool then serves them as it serves plain ones.
#pragma once

#include <cstddef>
#include <cstdint>

struct ServerConfig;

// The port to listen on for the settings: SecurePort, except that 443 becomes 8443 where the
// program may not bind it.
uint16_t secure_port_for(const ServerConfig& config);
// Opens the listener when ServeSecure is on and a certificate can be had; false with the reason in
// `why` (it is also kept for secure_listener_status). The plain server runs either way.
bool start_secure_listener(const ServerConfig& config, unsigned send_timeout_seconds);
// Closes the listener and ends its thread; connections already accepted are the collector's and
// the pool's.
void stop_secure_listener();
// The port the listener is open on, 0 while it is closed.
uint16_t secure_port_in_use();
// One line on HTTPS for the main window: where it is served and until when the certificate holds,
// or why it is not; "" while ServeSecure is off.
void secure_listener_status(char* text, size_t capacity);
