// What the directory network's windows use of the desktop shell, which lies above this library:
// the shell installs the routines at start-up.
#pragma once

struct Window;

struct NetworkShellHooks {
    void (*open_in_browser)(Window* owner, const char* address);
    void (*offer_online_help)(Window* owner, int dialog);
};

void set_network_shell_hooks(const NetworkShellHooks& hooks);
// Each does nothing until the shell installed its routine.
void network_open_in_browser(Window* owner, const char* address);
void network_offer_online_help(Window* owner, int dialog);
