#include "shell/log_viewer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "platform/program_launch.h"
#include "shell/browser_open.h"
#include "ui/toolkit.h"

// $VISUAL may carry options ("gvim -f"): split it on blanks, as a shell would for a plain command.
static std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    std::string word;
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
    std::vector<std::string> words = split_words(visual ? visual : "");
    std::string editor;
    bool started = false;
    if (!words.empty()) {
        editor = words[0];
        std::vector<const char*> arguments;
        for (size_t i = 1; i < words.size(); ++i) arguments.push_back(words[i].c_str());
        arguments.push_back(server_config.LogFilename);
        arguments.push_back(nullptr);
        started = launch_program(editor.c_str(), arguments.data());
    } else if (const char* viewer = plain_text_viewer()) {
        editor = viewer;
        const char* arguments[] = {server_config.LogFilename, nullptr};
        started = launch_program(viewer, arguments);
    } else {
        editor = desktop_opener();
        started = open_with_desktop(server_config.LogFilename, opener_wait_ms);
    }
    if (started) return;
    std::string text = "Unable to start " + editor + " to view log!";
    message_box(owner, text.c_str(), "View Error", MB_OK | MB_ICONWARNING);
}
