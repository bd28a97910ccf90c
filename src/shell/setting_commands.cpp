/*
 * Carries out --set, --get, --settings and --reset-settings, and does the same kind of work for
 * requests that arrive from another process. run_setting_command first offers a request to a
 * running copy, where answer_setting_request performs it on the user-interface thread and saves.
 * Without a running copy it loads the stored settings, performs the request here and saves a
 * change itself. Both ways meet in perform(), so a setting passes the same checks on either.
 * Changes are made in server_config and followed by publish_config; failures of the store come
 * back through a report hook that sets store_problem.
 */
#include "shell/setting_commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/server_config.h"
#include "platform/ascii_case.h"
#include "platform/instance_socket.h"
#include "platform/listener.h"
#include "platform/file_tree.h"
#include "platform/registry_store.h"
#include "server/server_lifecycle.h"
#include "shell/instance_requests.h"
#include "shell/network_commands.h"
#include "shell/options/options_checks.h"
#include "shell/run_settings.h"
#include "shell/user_commands.h"
#include "ui/message_hub.h"

// Read once by the server at its start; every other setting counts from the next request.
static bool takes_effect_at_server_start(const char* name) {
    // Compared exactly, so the caller passes field.name, the table's own spelling, and not what
    // the user typed. The result only adds a remark to the message; the value is stored either
    // way.
    return std::strcmp(name, "WSPort") == 0 || std::strcmp(name, "NumWSThreads") == 0 ||
           std::strcmp(name, "WSQueueDepth") == 0 || std::strcmp(name, "ListenAddress") == 0;
}

// Takes decimal digits only: a sign, a space or "0x1F" is refused. On failure *value is left as it
// was.
static bool parse_number(const std::string& text, uint32_t* value) {
    // Ten digits are enough for the largest value, 4294967295, and keep n below 10^10, so the
    // 64-bit sum cannot overflow. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // The length test alone lets "4294967296" through, which would become 0 in the 32-bit result.
    if (n > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

// The bytes are read as unsigned, so those above 127, as in UTF-8 text, do not turn negative and
// pass. A zero byte and a newline are caught: the first would cut a C string short, the second
// would break the one-entry-per-line listings.
static bool has_control_bytes(const std::string& text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127) return true;
    return false;
}

// Removes the entry whose key equals `key` ignoring letter case, as the sheet's editors match keys.
static bool remove_list_entry(PairList* list, const std::string& key) {
    for (PairNode* node = *list; node; node = node->next) {
        if (!ascii_equals_ignoring_case(node->key, key.c_str())) continue;
        // Passes the stored spelling rather than the typed one, and returns straight afterwards,
        // so the loop does not step on from a node that has just been taken out.
        pair_list_remove(list, node->key);
        return true;
    }
    return false;
}

// The entry as the sheet's item editors store it, with their MIME type check (an empty value is
// a removal and is not checked).
static bool normalise_and_check_entry(const char* list_name, std::string* key, std::string* value,
                                      std::string* message) {
    // Normalising comes first, so that the checks below judge the text that would be stored. It
    // works on the caller's strings, which therefore hold the final form afterwards.
    normalise_list_entry(list_name, key, value);
    if (std::strcmp(list_name, "MimeTypes") == 0 && !value->empty()) {
        if (const char* problem = mime_type_problem(*value)) {
            *message = problem;
            return false;
        }
    }
    if (key->empty() || (key->size() == 1 && (*key)[0] == '/')) {
        *message = "the entry needs a name before the \"=\"";
        return false;
    }
    // Sizes are counted in bytes, after normalising. The message spells the limit out as a number,
    // so a change of the constant has to be made there too.
    if (key->size() > stored_list_text_limit || value->size() > stored_list_text_limit) {
        *message = "a list entry holds at most 99 characters on each side of the \"=\"";
        return false;
    }
    if (has_control_bytes(*key) || has_control_bytes(*value)) {
        *message = "a list entry must not contain control characters";
        return false;
    }
    return true;
}

// The list is touched only after all the checks, so a refused entry leaves an existing one in
// place.
static bool change_list_entry(const std::string& list_part, const std::string& key_part, const std::string& value_part,
                              std::string* message) {
    const char* list_name = nullptr;
    PairList* list = find_setting_list(&server_config, list_part.c_str(), &list_name);
    if (!list) {
        *message = "there is no list named \"" + list_part + "\"";
        return false;
    }
    // The values of this list are password hashes. The general path below would store the typed
    // text as it is, so users have their own commands.
    if (std::strcmp(list_name, "Users") == 0) {
        *message = "users are added with --user-add NAME and removed with --user-del NAME";
        return false;
    }
    std::string key = key_part, value = value_part;
    if (!normalise_and_check_entry(list_name, &key, &value, message)) return false;
    // An old entry goes before the new one is added, so a key is replaced and not doubled: with
    // "php" stored, a key "PHP" takes its place. For an empty value this is already the whole job.
    bool removed = remove_list_entry(list, key);
    if (value.empty()) {
        *message = removed ? std::string(list_name) + "/" + key + " removed"
                           : std::string(list_name) + " holds no entry \"" + key + "\"";
        if (removed) publish_config();
        // Removing an entry that is not there counts as a failure, and nothing is published since
        // nothing changed.
        return removed;
    }
    if (!pair_list_add(&config_arena, list, key.c_str(), value.c_str())) {
        *message = "out of memory";
        return false;
    }
    publish_config();
    *message = std::string(list_name) + "/" + key + "=" + value;
    return true;
}

bool change_setting(const std::string& assignment, std::string* message) {
    // Splits at the first "=", so a value may contain more of them while a name or list key
    // cannot. "=5" has no name and is refused.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        *message = "--set takes NAME=VALUE";
        return false;
    }
    std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    // The slash is looked for in the name only, so "DocRoot=/srv/www" stays a plain setting. The
    // first slash splits: "VirtualFolders//pics=/srv/pics" gives the list "VirtualFolders" and the
    // key "/pics".
    if (size_t slash = name.find('/'); slash != std::string::npos)
        return change_list_entry(name.substr(0, slash), name.substr(slash + 1), value, message);

    SettingField field{};
    // The field found points into server_config itself: writing through field.number or field.text
    // changes the loaded record, which is why both writes come after their checks.
    if (!find_setting_field(&server_config, name.c_str(), &field)) {
        *message = "there is no setting named \"" + name + "\" (--settings lists them)";
        return false;
    }
    if (std::strcmp(field.name, "Password") == 0) {
        *message = "the member password is set in the network setup of the desktop program";
        return false;
    }
    if (field.number) {
        uint32_t number = 0;
        // The sheet's range and words where it has them; the store's range otherwise.
        const OptionRange* range = option_range(field.name);
        // The number has to parse before a range is consulted; otherwise the 0 it started with
        // would be judged.
        bool in_range = parse_number(value, &number) &&
                        (range ? range->holds(number) : number >= field.minimum && number <= field.maximum);
        if (!in_range) {
            *message = range ? range->text
                             : std::string(field.name) + " takes a number from " + std::to_string(field.minimum) +
                                   " to " + std::to_string(field.maximum);
            return false;
        }
        // What the CGI page asks before it lets CGI be switched on.
        if (std::strcmp(field.name, "AllowCGI") == 0 && number == 1) {
            // Tests the two CGI texts already stored. While CGI is off they are accepted without
            // these checks, so this is where a bad one is caught; the usual order is folder first,
            // then AllowCGI=1.
            const char* problem = cgi_folder_problem(server_config.CGIBin);
            if (!problem) problem = cgi_prefix_problem(server_config.CGIBinSubFolder);
            if (problem) {
                *message = problem;
                return false;
            }
        }
        *field.number = number;
    } else {
        std::string text = value;
        bool folder = std::strcmp(field.name, "DocRoot") == 0 || std::strcmp(field.name, "CGIBin") == 0;
        if (folder) text = with_trailing_separator(text);
        // Measured after the separator is added, since that takes room too: with a capacity of
        // 260, a folder of 259 bytes grows to 260 and is refused. One byte must stay for the
        // terminating zero.
        if (text.size() >= field.capacity) {
            *message = std::string(field.name) + " holds at most " + std::to_string(field.capacity - 1) + " characters";
            return false;
        }
        if (has_control_bytes(text)) {
            *message = std::string(field.name) + " must not contain control characters";
            return false;
        }
        // What the General and CGI pages ask of the same fields.
        const char* problem = nullptr;
        // Apart from the two DocRoot tests, each test below belongs to a different name, so a
        // later one cannot overwrite an earlier problem. The second DocRoot test runs only when
        // the first found none.
        if (std::strcmp(field.name, "DocRoot") == 0) problem = general_page_problem(text, server_running);
        // What --docroot asks at a start: the folder must be there.
        if (std::strcmp(field.name, "DocRoot") == 0 && !problem && !text.empty() && !is_folder(text.c_str()))
            problem = "DocRoot names no folder that exists";
        if (std::strcmp(field.name, "ListenAddress") == 0 && !text.empty() && !is_numeric_address(text.c_str()))
            problem = "ListenAddress takes an IPv4 or IPv6 address of this computer, such as 127.0.0.1, or nothing "
                      "for every address";
        // The counterpart of the check made when AllowCGI is switched on: while it is on, neither
        // text may be changed to one that fails.
        if (server_config.AllowCGI && std::strcmp(field.name, "CGIBin") == 0) problem = cgi_folder_problem(text);
        if (server_config.AllowCGI && std::strcmp(field.name, "CGIBinSubFolder") == 0) problem = cgi_prefix_problem(text);
        if (problem) {
            *message = problem;
            return false;
        }
        // Copies the terminating zero as well; the capacity test above is what makes it fit.
        std::memcpy(field.text, text.c_str(), text.size() + 1);
    }
    publish_config();
    std::string shown;
    // Reads the stored value back, so the message shows what was kept and not what was typed:
    // "WSPort=08081" is answered with "WSPort=8081".
    describe_setting(field.name, &shown);
    *message = std::string(field.name) + "=" + shown;
    if (takes_effect_at_server_start(field.name)) message->append(" (from the next start of the server)");
    // The port is needed only at the next start of the server and may be free by then, so this is
    // a remark and not a refusal.
    if (std::strcmp(field.name, "WSPort") == 0 && !loopback_port_is_free(static_cast<uint16_t>(*field.number)))
        message->append("; note: another program answers on that port now");
    return true;
}

// The entries of a list in stored order (the list keeps them newest first).
static std::vector<PairNode*> entries_in_order(PairList list) {
    std::vector<PairNode*> nodes;
    // Inserting at the front turns the order round: a list running c, b, a comes out as a, b, c.
    // The vector holds pointers into the list, so it is good only until the list changes.
    for (PairNode* node = list; node; node = node->next) nodes.insert(nodes.begin(), node);
    return nodes;
}

// Lists are tried before single settings. A list gives one line per entry, each ending in a
// newline; a single value has none. On failure the text is left empty.
bool describe_setting(const std::string& name, std::string* text) {
    text->clear();
    const char* list_name = nullptr;
    if (PairList* list = find_setting_list(&server_config, name.c_str(), &list_name)) {
        bool users = std::strcmp(list_name, "Users") == 0;
        // The password hashes of users are nobody's business on a terminal.
        for (PairNode* node : entries_in_order(*list))
            *text += users ? std::string(node->key) + "\n" : std::string(node->key) + "=" + node->value + "\n";
        // An empty list is a success with an empty text, not an unknown name.
        return true;
    }
    SettingField field{};
    if (!find_setting_field(&server_config, name.c_str(), &field) || std::strcmp(field.name, "Password") == 0)
        return false;
    *text = field.number ? std::to_string(*field.number) : std::string(field.text);
    return true;
}

static std::string all_settings() {
    std::string text, value;
    SettingField field{};
    for (size_t i = 0; setting_field_at(&server_config, i, &field); ++i) {
        // describe_setting refuses this name and leaves the value empty, so without the skip a
        // misleading "Password=" would be printed.
        if (std::strcmp(field.name, "Password") == 0) continue;
        describe_setting(field.name, &value);
        text += std::string(field.name) + "=" + value + "\n";
    }
    // The names are written out here, so a new list appears in the output only once it is added.
    for (const char* list : {"MimeTypes", "CGIExtensions", "RestrictedURIs", "VirtualFolders", "Users"}) {
        describe_setting(list, &value);
        size_t start = 0;
        // Each line of the list gets its name in front: "php=/usr/bin/php-cgi" becomes
        // "CGIExtensions/php=/usr/bin/php-cgi", the form --set takes. This relies on keys and
        // values holding no newline.
        for (size_t end; (end = value.find('\n', start)) != std::string::npos; start = end + 1)
            text += std::string(list) + "/" + value.substr(start, end - start) + "\n";
    }
    return text;
}

// The work of one request on the record that is loaded; 1 or 0 with the text to show.
static int perform(int request, const std::string& text, std::string* answer) {
    // run_setting_command passes only the first three kinds; the user, network and account
    // requests come in through answer_setting_request.
    switch (request) {
    case instance_request_set_setting:
        return change_setting(text, answer) ? 1 : 0;
    case instance_request_get_setting:
        if (describe_setting(text, answer)) return 1;
        *answer = "there is no setting named \"" + text + "\" (--settings lists them)";
        return 0;
    case instance_request_list_settings:
        *answer = all_settings();
        return 1;
    case instance_request_add_user:
    case instance_request_delete_user:
    case instance_request_change_password:
        return perform_user_request(request, text, answer);
    case instance_request_link:
    case instance_request_unlink:
        return perform_network_request(request, answer);
    case instance_request_create_account:
        return perform_account_request(text, answer);
    default:
        return 0;
    }
}

int answer_setting_request(int request, const std::string& text, std::string* answer, void*) {
    // Takes off the flag bit, since the cases in perform() compare with the bare request numbers.
    int kind = request & ~instance_text_request;
    // The lambda uses the caller's variables by reference, which works because the call hands back
    // the lambda's result and so lasts until it has run. save_settings_now also requires this
    // thread.
    return static_cast<int>(run_on_ui_thread([&]() -> intptr_t {
        int code = perform(kind, text, answer);
        // Written at once: a kill, a crash or a power cut must not take the change with it.
        // A link too: a run killed while linked then tells the next start (CheckedInAtExit).
        if (code && kind != instance_request_get_setting && kind != instance_request_list_settings &&
            !save_settings_now())
            answer->append("; note: the settings file could not be written, so the change lasts only until that "
                           "Ambrelle ends");
        // A failed save leaves the code at success: the running copy did take the change, and the
        // note tells the rest.
        return code;
    }));
}

// Set by the report hook and not cleared here, so after a problem each later test in the same
// command sees it too.
static bool store_problem = false;

static void note_store_problem(const char* text) {
    std::fprintf(stderr, "ambrelle: %s\n", text);
    store_problem = true;
}

static void show_answer(int request, int code, const std::string& answer, bool running) {
    // Errors and the confirmation of --set go to standard error; standard output carries only the
    // values asked for, so a script can read them unmixed.
    if (code == 0) {
        std::fprintf(stderr, "ambrelle: %s\n", answer.c_str());
    } else if (request == instance_request_set_setting) {
        std::fprintf(stderr, "ambrelle: %s%s\n", answer.c_str(),
                     running ? " (in the running Ambrelle)" : "");
    } else {
        std::fputs(answer.c_str(), stdout);
        // A single value comes without a newline and a list with one, so it is added only where
        // missing. An empty value or list prints as an empty line.
        if (request == instance_request_get_setting && (answer.empty() || answer.back() != '\n')) std::fputc('\n', stdout);
    }
}

static void print_usage() {
    std::fprintf(stderr,
                 "usage: ambrelle --set NAME=VALUE   change a setting (LIST/KEY=VALUE for a list entry,\n"
                 "                                   LIST/KEY= to remove it)\n"
                 "       ambrelle --get NAME         print a setting or a list\n"
                 "       ambrelle --settings         print every setting\n");
}

static void ignore_report(const char*) {}

// --reset-settings: the user's word to start from defaults, the one way besides the desktop's
// question to leave a damaged settings file behind.
static int reset_settings() {
    // A running copy would write its settings from memory later and so undo the reset.
    if (running_instance_exists()) {
        std::fprintf(stderr, "ambrelle: Ambrelle is running on these settings; end it first, then reset them\n");
        return 1;
    }
    // The damage the load finds is what this command is for, not a problem to report.
    registry_set_report_hook(ignore_report);
    // Asked before the reset, which moves the file aside; the answer serves only the wording of
    // the last message.
    bool damaged = registry_load_damaged(nullptr, 0);
    registry_set_report_hook(note_store_problem);
    char kept[1024] = "";
    if (!registry_reset_damaged(kept, sizeof kept)) return 1;
    // Success with no name filled in means there was no file to move, which is not an error.
    if (!kept[0]) {
        std::fprintf(stderr, "ambrelle: there is no settings file at %s; nothing to reset\n", registry_file_path());
        return 0;
    }
    std::fprintf(stderr, "ambrelle: the %ssettings file was kept as %s; the next start begins afresh, as a first run\n",
                 damaged ? "damaged " : "", kept);
    return 0;
}

int run_setting_command(int argc, char** argv) {
    if (argc < 2) return -1;
    const char* command = argv[1];
    if (std::strcmp(command, "--reset-settings") == 0) {
        if (argc != 2) {
            std::fprintf(stderr, "usage: ambrelle --reset-settings   start afresh, keeping the settings file aside\n");
            return 1;
        }
        return reset_settings();
    }
    int request = std::strcmp(command, "--set") == 0        ? instance_request_set_setting
                  : std::strcmp(command, "--get") == 0      ? instance_request_get_setting
                  : std::strcmp(command, "--settings") == 0 ? instance_request_list_settings
                                                            : 0;
    // 0 stands for "not one of these commands", so none of the request numbers may be 0. The -1
    // tells the caller that the command line is not for this function.
    if (request == 0) return -1;
    bool takes_text = request != instance_request_list_settings;
    // The assignment must be one argument: "--set WSPort = 8081" arrives as three and gets the
    // usage text.
    if (argc != (takes_text ? 3 : 2)) {
        print_usage();
        return 1;
    }
    std::string text = takes_text ? argv[2] : "";

    // A running copy holds the settings in memory and saves them when it ends: it makes the change.
    int code = 0;
    std::string answer;
    if (send_text_to_running_instance(request, text, &code, &answer, 10000)) {
        show_answer(request, code, answer, true);
        return code ? 0 : 1;
    }

    // Set before the first call to the store, so that a problem found while looking for the
    // settings is reported as well.
    registry_set_report_hook(note_store_problem);
    bool exist = settings_exist();
    // Tested before the answer is used: after a store problem, "no settings" could not be relied
    // on, and the advice below would mislead.
    if (store_problem) return 1;
    if (!exist && request == instance_request_set_setting) {
        // Their absence is what tells a first run, which sets up the sample website, from a normal one.
        std::fprintf(stderr, "ambrelle: there are no settings yet; run Ambrelle once before changing them\n");
        return 1;
    }
    load_settings(nullptr);
    if (store_problem) return 1;
    code = perform(request, text, &answer);
    // Up to here the change exists only in memory. Reading commands skip the save and leave the
    // file alone.
    if (code && request == instance_request_set_setting) {
        save_settings(nullptr);
        if (store_problem) {
            std::fprintf(stderr, "ambrelle: the settings are unchanged\n");
            return 1;
        }
    }
    // Comes after the save, so a change that did not reach the file is not confirmed first.
    show_answer(request, code, answer, false);
    return code ? 0 : 1;
}
