// The network from the shell, for a computer without a display: --link and --unlink hand the
// exchange to the running copy through its instance socket (or, when none runs, make it in this
// process: an unlink after a run that ended linked) and print the network status text it ends
// with, as the window shows it; --check-name NAME and --create-account NAME do what the new
// member account dialog's "Available?" and OK do, with its texts printed (an account goes to the
// running copy's record when one runs).
#pragma once

#include <string>

// Runs the command when argv holds one; its exit code, or -1 when argv holds none.
int run_network_command(int argc, char** argv);

// The running copy's side (user-interface thread): links or unlinks, waits for the exchange (at
// most a minute) and answers with the network status text; 1 when the computer is then linked
// (--link) or not linked (--unlink).
int perform_network_request(int request, std::string* answer);

// The running copy's side of --create-account: the text is "NAME\nPASSWORD\nCHALLENGE\nRESPONSE"
// (CHALLENGE 1 to 8). 1 when the account was created and is the member name now.
int perform_account_request(const std::string& text, std::string* answer);
