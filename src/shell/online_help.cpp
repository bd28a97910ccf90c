/*
 * Asks whether to open the help page of a dialog and opens it in the browser. offer_online_help
 * turns the dialog number into a topic with help_topic and the topic into an address, and shows a
 * warning when that address is empty. A static initialiser also hands it and open_in_browser to
 * the network windows, which therefore need no call from here.
 */
#include "shell/online_help.h"

#include <string>

#include "network/help_pages.h"
#include "network/network_hooks.h"
#include "shell/browser_open.h"
#include "ui/toolkit.h"

// The directory network's windows open addresses and offer help through these routines.
static const bool network_hooks_installed =
    (set_network_shell_hooks(NetworkShellHooks{open_in_browser, offer_online_help}), true);

struct HelpTopic {
    int dialog;
    const char* topic;
};

// Searched from the top by dialog number; the order of rows does not matter while each number
// occurs once.
static constexpr HelpTopic help_topics[] = {
    {123, "about"},         {125, "exit"},         {115, "cgiext"},        {104, "checkinsetup"},
    {124, "update"},        {122, "installcheckin"}, {148, "installcontent"}, {145, "installfinish"},
    {120, "installfolder"}, {151, "installintro"}, {121, "installport"},   {144, "installterms"},
    {101, "main"},          {116, "mimetype"},     {149, "newaccount"},    {117, "securi"},
    {113, "setupadv"},      {109, "setupcgi"},     {108, "setupgen"},      {112, "setuplog"},
    {111, "setupmime"},     {114, "setupsec"},     {110, "setupusers"},    {118, "user"},
    {152, "virtualfolder"}, {153, "setuphttps"},
};

const char* help_topic(int dialog) {
    for (const HelpTopic& h : help_topics)
        if (h.dialog == dialog) return h.topic;
    // Empty rather than null, because offer_online_help passes the result on without a test.
    return "";
}

void offer_online_help(Window* owner, int dialog) {
    if (message_box(owner, "Do you want to read Ambrelle's on-line help\nabout this window using your browser?", "Help",
                    MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    std::string address = help_page_address(help_topic(dialog));
    if (address.empty()) {
        message_box(owner,
                    "No help pages were found: no directory service is set up, and the pages\n"
                    "installed with the program are missing.",
                    "Help", MB_OK | MB_ICONWARNING);
        return;
    }
    open_in_browser(owner, address.c_str());
}
