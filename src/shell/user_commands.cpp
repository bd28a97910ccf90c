#include "shell/user_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/server_config.h"
#include "platform/ascii_case.h"
#include "platform/registry_store.h"
#include "platform/terminal_input.h"
#include "core/password_hash.h"

// The settings store reads list entries of at most 99 characters back.
static constexpr size_t longest_name = 99;
// Room for a long pass phrase; only its first eight characters take part in the hash.
static constexpr size_t password_capacity = 256;

static void print_usage() {
    std::fprintf(stderr,
                 "usage: ambrelle --user-add NAME   add a user (the password is asked for twice)\n"
                 "       ambrelle --user-del NAME   remove a user\n"
                 "       ambrelle --users           list the user names\n");
}

static void print_restart_note() {
    std::fprintf(stderr,
                 "ambrelle: note: a running Ambrelle saves its own settings when it ends, which undoes "
                 "this change; stop it, run this command again and start it.\n");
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

static int add_user(const char* name) {
    if (const char* problem = name_problem(name)) {
        std::fprintf(stderr, "ambrelle: %s\n", problem);
        return 1;
    }
    if (!load_for_change()) return 1;
    if (const char* existing = find_user(name)) {
        std::fprintf(stderr, "ambrelle: a user named \"%s\" already exists\n", existing);
        return 1;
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
    if (!pair_list_add(&config_arena, &server_config.Users, name, hash)) {
        std::fprintf(stderr, "ambrelle: out of memory; nothing was changed\n");
        return 1;
    }
    if (!save_changed_settings()) return 1;
    std::fprintf(stderr, "ambrelle: user \"%s\" added\n", name);
    print_restart_note();
    return 0;
}

static int delete_user(const char* name) {
    if (!load_for_change()) return 1;
    const char* key = find_user(name);
    if (key == nullptr) {
        std::fprintf(stderr, "ambrelle: there is no user named \"%s\"\n", name);
        return 1;
    }
    // The stored spelling, copied before the save releases the list's texts.
    char stored[longest_name + 1] = {};
    std::snprintf(stored, sizeof stored, "%s", key);
    pair_list_remove(&server_config.Users, key);
    if (!save_changed_settings()) return 1;
    std::fprintf(stderr, "ambrelle: user \"%s\" removed\n", stored);
    print_restart_note();
    return 0;
}

static int list_users() {
    registry_set_report_hook(note_store_problem);
    if (!settings_exist()) return store_problem ? 1 : 0;
    load_settings(nullptr);
    if (store_problem) return 1;
    std::vector<const char*> names;
    PairListIterator it;
    PairNode* node;
    pair_list_begin(server_config.Users, &it);
    while (pair_list_next(&it, &node)) names.push_back(node->key);
    std::sort(names.begin(), names.end(), before_ignoring_case);
    for (const char* name : names) std::printf("%s\n", name);
    return 0;
}

int run_user_command(int argc, char** argv) {
    if (argc < 2) return -1;
    const char* command = argv[1];
    bool takes_name = std::strcmp(command, "--user-add") == 0 || std::strcmp(command, "--user-del") == 0;
    bool lists = std::strcmp(command, "--users") == 0;
    if (!takes_name && !lists) return -1;
    if ((takes_name && argc != 3) || (lists && argc != 2)) {
        print_usage();
        return 1;
    }
    if (lists) return list_users();
    if (std::strcmp(command, "--user-add") == 0) return add_user(argv[2]);
    return delete_user(argv[2]);
}
