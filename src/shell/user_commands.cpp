#include "shell/user_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "platform/ascii_case.h"
#include "platform/instance_socket.h"
#include "platform/registry_store.h"
#include "platform/terminal_input.h"
#include "core/password_hash.h"
#include "shell/instance_requests.h"

// The settings store reads list entries of at most 99 characters back.
static constexpr size_t longest_name = 99;
// Room for a long pass phrase; only its first eight characters take part in the hash.
static constexpr size_t password_capacity = 256;

static void print_usage() {
    std::fprintf(stderr,
                 "usage: ambrelle --user-add NAME   add a user (the password is asked for twice)\n"
                 "       ambrelle --user-password NAME   give a user a new password\n"
                 "       ambrelle --user-del NAME   remove a user\n"
                 "       ambrelle --users           list the user names\n");
}

// Why `name` cannot be a user name, or null when it can.
static const char* name_problem(const char* name) {
    size_t length = std::strlen(name);
    if (length == 0) return "the user name is empty";
    if (length > longest_name) return "the user name is longer than 99 characters";
    if (std::strchr(name, '"')) return "the user name must not contain a double quote";
    // A browser sends "name:password"; a name with a colon could never sign in.
    if (std::strchr(name, ':')) return "the user name must not contain \":\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p < 32 || *p == 127) return "the user name must not contain control characters";
    return nullptr;
}

static bool before_ignoring_case(const char* a, const char* b) { return ascii_compare_ignoring_case(a, b) < 0; }

// Key of the stored user whose name equals `name` ignoring letter case, or null.
static const char* find_user(const char* name) {
    PairListIterator it;
    PairNode* node;
    pair_list_begin(server_config.Users, &it);
    while (pair_list_next(&it, &node))
        if (ascii_equals_ignoring_case(node->key, name)) return node->key;
    return nullptr;
}

// Problems of the settings file (unreadable, kept aside, not writable) arrive through the store's
// report hook; a command that met one changes nothing and fails.
static bool store_problem = false;

static void note_store_problem(const char* text) {
    std::fprintf(stderr, "ambrelle: %s\n", text);
    store_problem = true;
}

// Loads the settings for a change. Settings that do not exist yet are not created here: their
// presence is what tells a first run, which installs the program, from a normal one.
static bool load_for_change() {
    registry_set_report_hook(note_store_problem);
    bool exist = settings_exist();
    if (!store_problem && !exist)
        std::fprintf(stderr, "ambrelle: there are no settings yet; run Ambrelle once before managing users\n");
    if (!exist || store_problem) return false;
    load_settings(nullptr);
    return !store_problem;
}

static bool save_changed_settings() {
    save_settings(nullptr);
    if (!store_problem) return true;
    std::fprintf(stderr, "ambrelle: the user list is unchanged\n");
    return false;
}

static bool read_new_password(char* password) {
    char again[password_capacity];
    long first = read_secret_line("Password: ", password, password_capacity);
    long second = first >= 0 ? read_secret_line("Password again: ", again, sizeof again) : first;
    bool ok = false;
    if (first == -2 || second == -2) std::fprintf(stderr, "ambrelle: the password is longer than 255 characters\n");
    else if (first < 0 || second < 0) std::fprintf(stderr, "ambrelle: no password was given\n");
    else if (first == 0) std::fprintf(stderr, "ambrelle: the password is empty; a user without one could never sign in\n");
    else if (std::strcmp(password, again) != 0) std::fprintf(stderr, "ambrelle: the passwords do not match\n");
    else ok = true;
    wipe_secret(again, sizeof again);
    if (ok && first > 8) std::fprintf(stderr, "ambrelle: note: only the first 8 characters of a password count\n");
    return ok;
}

// The changes themselves, on server_config (the running copy's or the one loaded from the file):
// true with what was done, false with why not.
static bool add_user_entry(const char* name, const char* hash, std::string* message) {
    if (const char* existing = find_user(name)) {
        *message = std::string("a user named \"") + existing + "\" already exists";
        return false;
    }
    if (!pair_list_add(&config_arena, &server_config.Users, name, hash)) {
        *message = "out of memory; nothing was changed";
        return false;
    }
    *message = std::string("user \"") + name + "\" added";
    return true;
}

static bool delete_user_entry(const char* name, std::string* message) {
    const char* key = find_user(name);
    if (!key) {
        *message = std::string("there is no user named \"") + name + "\"";
        return false;
    }
    *message = std::string("user \"") + key + "\" removed";
    pair_list_remove(&server_config.Users, key);
    return true;
}

static bool change_user_password(const char* name, const char* hash, std::string* message) {
    const char* key = find_user(name);
    if (!key) {
        *message = std::string("there is no user named \"") + name + "\"";
        return false;
    }
    // The stored spelling stays; only the hash is new.
    std::string stored = key;
    pair_list_remove(&server_config.Users, key);
    if (!pair_list_add(&config_arena, &server_config.Users, stored.c_str(), hash)) {
        *message = "out of memory";
        return false;
    }
    *message = "the password of user \"" + stored + "\" changed";
    return true;
}

int perform_user_request(int request, const std::string& text, std::string* answer) {
    size_t newline = text.find('\n');
    std::string name = text.substr(0, newline);
    std::string hash = newline == std::string::npos ? "" : text.substr(newline + 1);
    if (const char* problem = name_problem(name.c_str())) {
        *answer = problem;
        return 0;
    }
    bool done = false;
    switch (request) {
    case instance_request_add_user:
        done = hash.size() == 13 && add_user_entry(name.c_str(), hash.c_str(), answer);
        break;
    case instance_request_change_password:
        done = hash.size() == 13 && change_user_password(name.c_str(), hash.c_str(), answer);
        break;
    case instance_request_delete_user:
        done = delete_user_entry(name.c_str(), answer);
        break;
    default:
        *answer = "unknown request";
        return 0;
    }
    if (done) publish_config();
    return done ? 1 : 0;
}

// Hands the change to a running copy of these settings; false when none runs. Prints its answer.
static bool ask_running_copy(int request, const std::string& text, int* exit_code) {
    int code = 0;
    std::string answer;
    if (!send_text_to_running_instance(request, text, &code, &answer, 10000)) return false;
    std::fprintf(stderr, "ambrelle: %s%s\n", answer.c_str(), code ? " (in the running Ambrelle)" : "");
    *exit_code = code ? 0 : 1;
    return true;
}

// What the command does with the settings file when no copy runs: load, change, save.
static int change_in_file(int request, const std::string& name, const char* hash) {
    if (!load_for_change()) return 1;
    std::string message;
    std::string text = name + (hash ? std::string("\n") + hash : "");
    if (!perform_user_request(request, text, &message)) {
        std::fprintf(stderr, "ambrelle: %s\n", message.c_str());
        return 1;
    }
    if (!save_changed_settings()) return 1;
    std::fprintf(stderr, "ambrelle: %s\n", message.c_str());
    return 0;
}

// --user-add and --user-password: the password asked for twice, hashed here, so that only its hash
// ever travels or is stored.
static int set_user_password(int request, const char* name) {
    if (const char* problem = name_problem(name)) {
        std::fprintf(stderr, "ambrelle: %s\n", problem);
        return 1;
    }
    bool running = running_instance_exists();
    if (!running) {
        // Said before the password is asked for.
        if (!load_for_change()) return 1;
        bool exists = find_user(name) != nullptr;
        if (request == instance_request_add_user && exists) {
            std::fprintf(stderr, "ambrelle: a user named \"%s\" already exists\n", find_user(name));
            return 1;
        }
        if (request == instance_request_change_password && !exists) {
            std::fprintf(stderr, "ambrelle: there is no user named \"%s\"\n", name);
            return 1;
        }
    }
    char password[password_capacity];
    bool ok = read_new_password(password);
    char hash[14] = {};
    if (ok) hash_password(password, hash);
    wipe_secret(password, sizeof password);
    if (!ok) {
        std::fprintf(stderr, "ambrelle: nothing was changed\n");
        return 1;
    }
    int code = 1;
    if (running && ask_running_copy(request, std::string(name) + "\n" + hash, &code)) return code;
    return change_in_file(request, name, hash);
}

static int delete_user(const char* name) {
    int code = 1;
    if (ask_running_copy(instance_request_delete_user, name, &code)) return code;
    return change_in_file(instance_request_delete_user, name, nullptr);
}

static int list_users() {
    std::vector<std::string> names;
    int code = 0;
    std::string answer;
    // The running copy's list is the one that counts: it may have changed since it was saved.
    if (send_text_to_running_instance(instance_request_get_setting, "Users", &code, &answer, 10000)) {
        for (size_t start = 0, end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(answer.substr(start, end - start));
    } else {
        registry_set_report_hook(note_store_problem);
        if (!settings_exist()) return store_problem ? 1 : 0;
        load_settings(nullptr);
        if (store_problem) return 1;
        PairListIterator it;
        PairNode* node;
        pair_list_begin(server_config.Users, &it);
        while (pair_list_next(&it, &node)) names.emplace_back(node->key);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return before_ignoring_case(a.c_str(), b.c_str()); });
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
}

int run_user_command(int argc, char** argv) {
    if (argc < 2) return -1;
    const char* command = argv[1];
    bool takes_name = std::strcmp(command, "--user-add") == 0 || std::strcmp(command, "--user-del") == 0 ||
                      std::strcmp(command, "--user-password") == 0;
    bool lists = std::strcmp(command, "--users") == 0;
    if (!takes_name && !lists) return -1;
    if ((takes_name && argc != 3) || (lists && argc != 2)) {
        print_usage();
        return 1;
    }
    if (lists) return list_users();
    if (std::strcmp(command, "--user-add") == 0) return set_user_password(instance_request_add_user, argv[2]);
    if (std::strcmp(command, "--user-password") == 0) return set_user_password(instance_request_change_password, argv[2]);
    return delete_user(argv[2]);
}
