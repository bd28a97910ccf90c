#include "shell/network_commands.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/link_exchange.h"
#include "network/network_dialogs.h"
#include "network/service_settings.h"
#include "platform/instance_socket.h"
#include "platform/registry_store.h"
#include "platform/terminal_input.h"
#include "shell/main_window_state.h"
#include "shell/instance_requests.h"
#include "ui/console_backend.h"
#include "ui/message_hub.h"

// Longer than the exchange's own time-outs: the answer comes when the exchange has ended.
constexpr int exchange_wait_ms = 60000;

// Links or unlinks in this process, as the Link button does, owned by `window`; 1 when the computer
// is then linked (link) or not (unlink), with the network status text it ends with.
static int run_exchange(Window* window, bool link, std::string* answer) {
    // An exchange under way (a renewal, the start's link) ends first, as the Link button waits for it.
    wait_for_link_exchange(exchange_wait_ms);
    if (link) link_network(window, 0);
    else unlink_network(window, 0);
    wait_for_link_exchange(exchange_wait_ms);
    *answer = control_text(window, main_network_status);
    if (answer->empty()) *answer = idle_network_status_text();
    for (char& c : *answer)
        if (c == '\n') c = ' ';
    return is_linked() == link ? 1 : 0;
}

int perform_network_request(int request, std::string* answer) {
    if (!main_window_handle) {
        *answer = "the running Ambrelle has no window to link from yet";
        return 0;
    }
    return run_exchange(main_window_handle, request == instance_request_link, answer);
}

// The settings of this computer, for a command that talks to the directory service in this
// process: the service's host, the member name; false (said) when they cannot be read.
// With no directory service set up, that is said under `title`, as the dialogs say it.
static bool start_network_command(const char* title) {
    registry_set_report_hook([](const char* text) { std::fprintf(stderr, "ambrelle: %s\n", text); });
    if (registry_load_damaged(nullptr, 0)) return false;
    load_settings(nullptr);
    // The service's progress window and message boxes run on this thread, printed on the terminal.
    set_ui_backend(console_backend());
    become_ui_thread();
    if (has_directory_service()) return true;
    report_no_directory_service(nullptr, title);
    return false;
}

// The new member account dialog's limit.
static bool is_member_name(const char* name) {
    if (*name && std::strlen(name) <= 20) return true;
    std::fprintf(stderr, "ambrelle: a member name has 1 to 20 characters\n");
    return false;
}

static int check_name(const char* name) {
    if (!is_member_name(name) || !start_network_command("Check Member Name")) return 1;
    return check_member_name(nullptr, name) ? 0 : 1;
}

// One line of the terminal (or of standard input); false at its end.
static bool read_answer(const char* prompt, std::string* text, bool secret) {
    char line[256];
    long length = secret ? read_secret_line(prompt, line, sizeof line) : read_answer_line(prompt, line, sizeof line);
    if (length < 0) return false;
    text->assign(line, static_cast<size_t>(length));
    wipe_secret(line, sizeof line);
    return true;
}

// --create-account NAME [--password-file FILE]: the new member account dialog's fields from the
// terminal (the password without echo, or the first line of FILE), then what its OK does.
static int create_account(int argc, char** argv) {
    const char* name = argv[2];
    if (!is_member_name(name)) return 1;
    std::string password;
    if (argc == 5) {
        if (std::strcmp(argv[3], "--password-file") != 0) {
            std::fprintf(stderr, "ambrelle: --create-account NAME takes only --password-file FILE after it\n");
            return 2;
        }
        std::FILE* file = std::fopen(argv[4], "r");
        char line[64] = "";
        if (!file || !std::fgets(line, sizeof line, file)) {
            if (file) std::fclose(file);
            std::fprintf(stderr, "ambrelle: the password file %s cannot be read\n", argv[4]);
            return 1;
        }
        std::fclose(file);
        password = line;
        wipe_secret(line, sizeof line);
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    } else if (!read_answer("Password: ", &password, true)) {
        std::fprintf(stderr, "ambrelle: no password was given\n");
        return 1;
    }
    if (password.empty() || password.size() > 15 || password.find(' ') != std::string::npos) {
        std::fprintf(stderr, "ambrelle: the password has 1 to 15 characters and no space\n");
        return 1;
    }
    for (int i = 0; i < 8; ++i) std::fprintf(stderr, "  %d. %s\n", i + 1, challenge_questions[i]);
    std::string choice, response;
    if (!read_answer("Challenge question (1 to 8): ", &choice, false) || choice.size() != 1 || choice[0] < '1' ||
        choice[0] > '8') {
        std::fprintf(stderr, "ambrelle: the challenge question is a number from 1 to 8\n");
        return 1;
    }
    if (!read_answer("Answer to it: ", &response, false) || response.empty() || response.size() > 30) {
        std::fprintf(stderr, "ambrelle: the answer has 1 to 30 characters\n");
        return 1;
    }
    if (running_instance_exists()) {
        // Its record is the one that is saved: the account goes there.
        int code = 0;
        std::string answer;
        std::string text = std::string(name) + "\n" + password + "\n" + choice + "\n" + response;
        bool sent = send_text_to_running_instance(instance_request_create_account, text, &code, &answer,
                                                  exchange_wait_ms * 2);
        std::fill(text.begin(), text.end(), '\0');
        if (!sent) return 1;
        std::fprintf(stderr, "ambrelle: %s\n", answer.c_str());
        return code ? 0 : 1;
    }
    // Their absence is what tells a first run, which sets up the website, from a normal one.
    if (!settings_exist()) {
        std::fprintf(stderr, "ambrelle: there are no settings yet; run Ambrelle once before creating an account\n");
        return 1;
    }
    if (!start_network_command("Create New Member Account")) return 1;
    // The firewall test belongs to a first account only, as in the dialog.
    if (server_config.Membername[0] == '\0' && !run_firewall_test(nullptr)) return 1;
    bool created = create_member_account(nullptr, name, password, choice[0] - '1', response);
    std::fill(password.begin(), password.end(), '\0');
    if (!created) return 1;
    save_settings(nullptr);
    return 0;
}

int perform_account_request(const std::string& text, std::string* answer) {
    std::string fields[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = i < 3 ? text.find('\n', start) : text.size();
        if (end == std::string::npos) {
            *answer = "the request is not whole";
            return 0;
        }
        fields[i] = text.substr(start, end - start);
        start = end + 1;
    }
    int challenge = fields[2].size() == 1 ? fields[2][0] - '1' : 0;
    if (server_config.Membername[0] == '\0' && !run_firewall_test(main_window_handle)) {
        *answer = "the firewall test refused a first account";
        return 0;
    }
    if (!create_member_account(main_window_handle, fields[0], fields[1], challenge, fields[3])) {
        *answer = "the account was not created";
        return 0;
    }
    *answer = "the account \"" + fields[0] + "\" was created and is the member name now";
    return 1;
}

static intptr_t ignore_messages(Window*, unsigned, uintptr_t, intptr_t) { return 0; }

// Without a running copy the exchange runs in this process: an unlink after a run that ended linked
// (a crash, a power cut), or a link before the program starts. The settings record the outcome.
static int exchange_alone(bool link) {
    if (!settings_exist()) {
        std::fprintf(stderr, "ambrelle: there are no settings yet; run Ambrelle once before linking\n");
        return 1;
    }
    if (!start_network_command(link ? "Link" : "Unlink")) return 1;
    if (!link) {
        if (!server_config.CheckedInAtExit) {
            std::fprintf(stderr, "ambrelle: Ambrelle does not run and its last run did not end linked: nothing to "
                                 "unlink\n");
            return 0;
        }
        assume_network_linked();
    }
    Window* window = create_window(ignore_messages, nullptr);
    std::string answer;
    int code = run_exchange(window, link, &answer);
    std::fprintf(stderr, "ambrelle: %s\n", answer.c_str());
    if (!link && code) server_config.CheckedInAtExit = 0;
    save_settings(nullptr);
    destroy_window(window);
    return code ? 0 : 1;
}

int run_network_command(int argc, char** argv) {
    if (argc < 2) return -1;
    if (std::strcmp(argv[1], "--check-name") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: ambrelle --check-name NAME\n");
            return 1;
        }
        return check_name(argv[2]);
    }
    if (std::strcmp(argv[1], "--create-account") == 0) {
        if (argc != 3 && argc != 5) {
            std::fprintf(stderr, "usage: ambrelle --create-account NAME [--password-file FILE]\n");
            return 1;
        }
        return create_account(argc, argv);
    }
    int request = std::strcmp(argv[1], "--link") == 0     ? instance_request_link
                  : std::strcmp(argv[1], "--unlink") == 0 ? instance_request_unlink
                                                          : 0;
    if (request == 0) return -1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: ambrelle --link     link the running Ambrelle with the directory network\n"
                             "       ambrelle --unlink   unlink it\n");
        return 1;
    }
    int code = 0;
    std::string answer;
    if (!send_text_to_running_instance(request, "", &code, &answer, exchange_wait_ms * 2 + 5000))
        return exchange_alone(request == instance_request_link);
    std::fprintf(stderr, "ambrelle: %s\n", answer.c_str());
    return code ? 0 : 1;
}
