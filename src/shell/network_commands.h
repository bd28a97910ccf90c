// Linking from the shell: --link and --unlink hand the exchange to the running copy through its
// instance socket and print the network status text it ends with, as its window shows it.
#pragma once

#include <string>

// Runs the command when argv holds one; its exit code, or -1 when argv holds none.
int run_network_command(int argc, char** argv);

// The running copy's side (user-interface thread): links or unlinks, waits for the exchange (at
// most a minute) and answers with the network status text; 1 when the computer is then linked
// (--link) or not linked (--unlink).
int perform_network_request(int request, std::string* answer);
