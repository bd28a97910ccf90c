/*
 * Keeps the shell's routines in atomic pointers, so they can be installed on one thread and called
 * on another; each call loads its pointer once and skips null.
 */
#include "network/network_hooks.h"

#include <atomic>

static std::atomic<void (*)(Window*, const char*)> browser_hook{nullptr};
static std::atomic<void (*)(Window*, int)> help_hook{nullptr};

void set_network_shell_hooks(const NetworkShellHooks& hooks) {
    browser_hook = hooks.open_in_browser;
    help_hook = hooks.offer_online_help;
}

void network_open_in_browser(Window* owner, const char* address) {
    if (auto hook = browser_hook.load()) hook(owner, address);
}

void network_offer_online_help(Window* owner, int dialog) {
    if (auto hook = help_hook.load()) hook(owner, dialog);
}
