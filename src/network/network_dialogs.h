// The member account windows: the network setup (dialog 104: member name, password, directory
// visibility, automatic link and unlink, and the directory service's settings) and the new member
// account (dialog 149: the firewall test, "Available?", the account's creation). Modal, UI thread.
#pragma once

#include <string>

struct Window;

// The network setup; its effect is on the settings (published when confirmed). Returns the dialog's
// result (IDOK when confirmed, 0 when cancelled).
int open_network_setup(Window* owner);
// The new member account: IDOK when an account was created (Membername and Password then hold it),
// else 0. Without a stored member name the firewall test runs first and may refuse.
int open_new_account_dialog(Window* owner);

// What the dialog's "Available?" and OK do, for a name and the fields given (the console's
// --check-name and --create-account too): the outcome is shown in a message box owned by `owner`.
// check_member_name: true when the service says the name is free. create_member_account: true when
// the account was created (Membername and Password then hold it, published).
bool check_member_name(Window* owner, const std::string& name);
bool create_member_account(Window* owner, const std::string& name, const std::string& password, int challenge,
                           const std::string& response);

// The firewall and proxy test of a first account: true when account creation may go on.
bool run_firewall_test(Window* owner);

// The challenge questions, in the order whose index the service receives.
extern const char* const challenge_questions[8];
