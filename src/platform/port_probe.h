// Looking at a local port before the web server is set to it: whether something already accepts
// connections there, and whether this process may listen on it at all.
#pragma once

// Connects to 127.0.0.1:port without blocking and waits up to timeout_us microseconds for the
// connection to be accepted: 1 accepted, 0 refused or no answer in time, -1 no socket could be made.
int probe_local_port(int port, long timeout_us);
// The first port this process may listen on: net.ipv4.ip_unprivileged_port_start (1024 when it
// cannot be read), or 0 when the process may bind any port (it holds CAP_NET_BIND_SERVICE).
int first_unprivileged_port();
