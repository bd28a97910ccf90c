/*
 * Hands addresses, help pages and the access log to outside programs, and runs two small modal
 * dialogs. A help request turns a dialog number into a topic and the topic into an address, which
 * goes to the same opener that serves other addresses. An attempt to open something that fails
 * ends in a message box, so the user learns of it. The shared state is server_config, read for the
 * browser, log and port, and written when a browser is chosen or the Exit question is answered.
 */
#include "shell/browser_help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "network/help_pages.h"
#include "network/network_hooks.h"
#include "network/service_settings.h"
#include "platform/program_launch.h"
#include "shell/dialog_layouts.h"
#include "ui/toolkit.h"

// The directory network's windows open addresses and offer help through these routines.
static const bool network_hooks_installed =
    (set_network_shell_hooks(NetworkShellHooks{open_in_browser, offer_online_help}), true);

// The opener gets this long to say whether it could open something before we count it as opened.
constexpr int opener_wait_ms = 3000;

// Cuts text that is too long and ends the field with a zero byte: with a capacity of 8, ten
// characters become seven. The capacity must be at least 1, as 0 would wrap in the subtraction.
static void copy_bounded(char* field, size_t capacity, const std::string& text) {
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

static bool choose_browser(Window* owner) {
    // The choice goes into a copy first, so cancelling leaves the stored browser as it was.
    std::string path = server_config.BrowserExecutable;
    // Programs on this platform carry no extension, so every file is offered.
    if (!choose_file_dialog(owner, "Programs", "*", &path)) return false;
    copy_bounded(server_config.BrowserExecutable, sizeof server_config.BrowserExecutable, path);
    return server_config.BrowserExecutable[0] != '\0';
}

void open_in_browser(Window* owner, const char* address) {
    if (!address) return;
    if (open_with_desktop(address, opener_wait_ms)) return;
    // Answering No, or cancelling the choice, leaves the setting empty; the loop below is then
    // skipped and the address is shown instead.
    if (server_config.BrowserExecutable[0] == '\0' &&
        message_box(owner, "No default web browser found!\n\nDo you want to specify one?", "Browser Not Found",
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
        choose_browser(owner);
    bool opened = false;
    // Each round launches the stored program and, on failure, offers another choice; the loop ends
    // on a launch, a No or a choice that gives no program.
    while (!opened && server_config.BrowserExecutable[0] != '\0') {
        const char* arguments[] = {address, nullptr};
        opened = launch_program(server_config.BrowserExecutable, arguments);
        if (opened) break;
        if (message_box(owner, "Unable to open specified web browser found!\n\nDo you want to specify another one?",
                        "Browser Not Found", MB_YESNO | MB_ICONQUESTION) != IDYES)
            break;
        if (!choose_browser(owner)) break;
    }
    if (opened) return;
    std::string text = "Please manually browse to the following page:\n\n";
    text += address;
    message_box(owner, text.c_str(), "Start Browser Error", MB_OK | MB_ICONWARNING);
}

struct HelpTopic {
    int dialog;
    const char* topic;
};

// Keyed by the numbers that callers pass to offer_online_help: 101 gives "main", while a number
// not listed gives an empty topic.
static constexpr HelpTopic help_topics[] = {
    {123, "about"},         {125, "exit"},         {115, "cgiext"},        {104, "checkinsetup"},
    {124, "update"},        {122, "installcheckin"}, {148, "installcontent"}, {145, "installfinish"},
    {120, "installfolder"}, {151, "installintro"}, {121, "installport"},   {144, "installterms"},
    {101, "main"},          {116, "mimetype"},     {149, "newaccount"},    {117, "securi"},
    {113, "setupadv"},      {109, "setupcgi"},     {108, "setupgen"},      {112, "setuplog"},
    {111, "setupmime"},     {114, "setupsec"},     {110, "setupusers"},    {118, "user"},
    {152, "virtualfolder"},
};

const char* help_topic(int dialog) {
    for (const HelpTopic& h : help_topics)
        if (h.dialog == dialog) return h.topic;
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

// $VISUAL may carry options ("gvim -f"): split it on blanks, as a shell would for a plain command.
static std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    std::string word;
    // The loop also visits the closing zero byte, which is what pushes the last word. Runs of
    // blanks add no empty words: "gvim  -f" gives "gvim" and "-f".
    for (const char* p = text; ; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return words;
}

void view_log(Window* owner) {
    if (server_config.LogFilename[0] == '\0') {
        message_box(owner,
                    "Log file not found.  You need to enable logging\nunder the \"Logging\" tab in the options window.",
                    "View Error", MB_OK | MB_ICONWARNING);
        return;
    }
    const char* visual = std::getenv("VISUAL");
    // An unset, empty or blank VISUAL gives no words, which selects the desktop's opener below.
    std::vector<std::string> words = split_words(visual ? visual : "");
    std::string editor;
    bool started = false;
    if (!words.empty()) {
        editor = words[0];
        // These pointers reach into `words`, which must stay unchanged until the launch. For "gvim
        // -f" the list is "-f", the log's name and the closing null; the program itself is passed
        // apart.
        std::vector<const char*> arguments;
        for (size_t i = 1; i < words.size(); ++i) arguments.push_back(words[i].c_str());
        arguments.push_back(server_config.LogFilename);
        arguments.push_back(nullptr);
        started = launch_program(editor.c_str(), arguments.data());
    } else {
        editor = desktop_opener();
        started = open_with_desktop(server_config.LogFilename, opener_wait_ms);
    }
    if (started) return;
    std::string text = "Unable to start " + editor + " to view log!";
    message_box(owner, text.c_str(), "View Error", MB_OK | MB_ICONWARNING);
}

// Returns 1 for the messages it handles and 0 for the rest. Version numbers 1 and 5 would read
// 1.05, as the minor part is padded to two digits.
static intptr_t about_box_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    char text[64];
    switch (message) {
    case WM_INITDIALOG:
        std::snprintf(text, sizeof text, "Ambrelle Webserver (version %d.%02d)", major_version, minor_version);
        set_control_text(dialog, control_about_version, text);
        std::snprintf(text, sizeof text, "Released on %s", "December 3, 1999");
        set_control_text(dialog, control_about_released, text);
        return 1;
    case WM_COMMAND:
        if ((wparam & 0xFFFF) == IDCANCEL) end_dialog(dialog, 0);
        return 1;
    case WM_HELP:
        offer_online_help(dialog, 123);
        return 1;
    default:
        return 0;
    }
}

int show_about_box(Window* owner) {
    dialog_box(&about_box_layout, owner, about_box_proc, nullptr);
    return 0;
}

static intptr_t exit_question_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    switch (message) {
    case WM_INITDIALOG:
        check_control(dialog, control_dont_ask_again, false);
        return 1;
    case WM_COMMAND: {
        int command = static_cast<int>(wparam & 0xFFFF);
        if (command != IDYES && command != IDNO) return 1;  // Escape and the close box keep asking
        // The box asks the opposite of the setting, hence the inversion. It is stored for No as
        // well: a ticked box with No stays now, and a later exit goes without the question.
        server_config.AskBeforeClosing = is_control_checked(dialog, control_dont_ask_again) ? 0 : 1;
        end_dialog(dialog, command == IDYES ? 1 : 0);
        return 1;
    }
    case WM_HELP:
        offer_online_help(dialog, 125);
        return 1;
    default:
        return 0;
    }
}

int ask_exit_question(Window* owner) {
    int result = dialog_box(&exit_question_layout, owner, exit_question_proc, nullptr);
    return result == 1 ? 1 : 0;
}

void website_address(char* buffer, size_t capacity, bool linked) {
    if (linked) std::snprintf(buffer, capacity, "%s", member_public_address().c_str());
    else if (server_config.WSPort == 80) std::snprintf(buffer, capacity, "http://localhost/");
    else std::snprintf(buffer, capacity, "http://localhost:%u/", static_cast<unsigned>(server_config.WSPort));
}
