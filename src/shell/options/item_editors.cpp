/*
 * Runs the dialogs that edit one entry of the options sheet's lists: virtual folders, CGI and MIME
 * mappings, users and restricted paths. On OK a procedure reads its fields, checks them and passes
 * key and value to report_entry, which sends the entry to the page that owns the list; the page's
 * answer decides whether the editor closes. The shared state is the EditorRequest in the window's
 * user data, where an index below 0 means a new entry. Cancel, F1 and the plain filling of two
 * fields are left to common_message.
 */
#include "shell/options/item_editors.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "platform/ascii_case.h"
#include "core/password_hash.h"
#include "shell/online_help.h"
#include "shell/options/choosers.h"
#include "shell/options/options_checks.h"
#include "shell/options/options_layouts.h"
#include "shell/options/options_state.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

// May be null; the callers test it first, directly or through is_edit.
static EditorRequest* request_of(Window* editor) { return static_cast<EditorRequest*>(window_user_data(editor)); }

static std::string field(Window* window, int control) {
    std::string text = control_text(window, control);
    if (text.size() > option_text_limit) text.resize(option_text_limit);
    return text;
}

static void set_field(Window* window, int control, const std::string& text) {
    set_control_text(window, control, text.c_str());
}

static void warn(Window* editor, const char* text, const char* title = "Ambrelle Options Error") {
    message_box(editor, text, title, MB_OK | MB_ICONWARNING);
}

// Makes the entry in the sheet's arena and reports it to the page; the editor closes once the page
// has accepted it, or at once when no copy can be made (nothing is added then).
static void report_entry(Window* editor, const std::string& key, const std::string& value) {
    EditorRequest* request = request_of(editor);
    // A text too long to store leaves the editor open, so the user can shorten it.
    if (const char* problem = stored_length_problem(key, value)) {
        warn(editor, problem);
        return;
    }
    PairList entry = nullptr;
    if (!request || !pair_list_add(&request->sheet->arena, &entry, key.c_str(), value.c_str())) {
        end_dialog(editor, IDCANCEL);
        return;
    }
    // The new entry goes into a copy. The request itself keeps pointing to the old entry, so if
    // the page refuses, is_edit and shown_hash still compare with what the editor was opened on.
    EditorRequest reply = *request;
    reply.entry = entry;
    // An index of -1 adds and an index of 2 replaces. The reply lives on this stack frame, so the
    // page may use its address during the call but must not keep it; the entry it points to is in
    // the sheet's arena and outlives the editor's frame.
    intptr_t accepted = send_message(request->page, request->index < 0 ? WMU_LIST_ADD : WMU_LIST_REPLACE, 0,
                                     reinterpret_cast<intptr_t>(&reply));
    if (accepted == 1) end_dialog(editor, IDOK);
}

// True guarantees that the request and its entry are not null, which the callers rely on when they
// read the entry's key and value.
static bool is_edit(Window* editor) {
    EditorRequest* request = request_of(editor);
    return request && request->index >= 0 && request->entry;
}

// What every editor does with its messages apart from OK and its own buttons: the fields limited
// and filled from the entry, Cancel, F1.
static bool common_message(Window* editor, unsigned message, uintptr_t wparam, int key_field, int value_field) {
    if (message == WM_INITDIALOG) {
        limit_control_text(editor, key_field, static_cast<int>(option_text_limit));
        limit_control_text(editor, value_field, static_cast<int>(option_text_limit));
        if (is_edit(editor)) {
            set_field(editor, key_field, request_of(editor)->entry->key);
            set_field(editor, value_field, request_of(editor)->entry->value);
        }
        return true;
    }
    if (message == WM_HELP) {
        offer_online_help(editor, dialog_layout(editor)->id);
        return true;
    }
    if (message == WM_COMMAND && (wparam & 0xFFFF) == IDCANCEL) {
        end_dialog(editor, IDCANCEL);
        return true;
    }
    return false;
}

// The control's number when the high word of wparam is 0, else -1, so that other notifications of
// the same control do not act as a click: 0x00000005 gives 5, 0x00010005 gives -1.
static int command_of(unsigned message, uintptr_t wparam) {
    return message == WM_COMMAND && ((wparam >> 16) & 0xFFFF) == 0 ? static_cast<int>(wparam & 0xFFFF) : -1;
}

// The buffer has the 260 bytes that choose_folder expects. It starts with the field's text, or
// with start_folder when the field is empty, and the field changes only when a folder was chosen.
static void browse_folder_into(Window* editor, int control, const char* start_folder = nullptr) {
    char buffer[260];
    std::string text = field(editor, control);
    std::snprintf(buffer, sizeof buffer, "%s", text.empty() && start_folder ? start_folder : text.c_str());
    if (choose_folder(buffer)) set_field(editor, control, buffer);
}

static void browse_file_into(Window* editor, int control, const char* description, const char* pattern,
                             const char* start_folder) {
    char buffer[260];
    std::string text = field(editor, control);
    // An empty field starts the chooser in the folder the chosen file is most likely in.
    std::snprintf(buffer, sizeof buffer, "%s", text.empty() && start_folder ? start_folder : text.c_str());
    if (choose_file(buffer, description, pattern)) set_field(editor, control, buffer);
}

intptr_t virtual_folder_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(editor, message, wparam, control_virtual_folder, control_real_folder)) return 1;
    int command = command_of(message, wparam);
    if (command == control_real_folder_browse) browse_folder_into(editor, control_real_folder);
    if (command != IDOK) return 0;
    std::string key = field(editor, control_virtual_folder);
    std::string value = field(editor, control_real_folder);
    // The text is checked as typed and normalised afterwards; the CGI and MIME editors normalise
    // first and check the result.
    if (const char* problem = virtual_folder_problem(key, value)) {
        warn(editor, problem, "Virtual Folder Error");
        return 1;
    }
    normalise_list_entry("VirtualFolders", &key, &value);
    report_entry(editor, key, value);
    return 1;
}

intptr_t cgi_mapping_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(editor, message, wparam, control_cgi_extension, control_cgi_program)) return 1;
    int command = command_of(message, wparam);
    // Linux programs carry no extension: the chooser offers every file as a program.
    if (command == control_cgi_program_browse) browse_file_into(editor, control_cgi_program, "Programs", "*", nullptr);
    if (command != IDOK) return 0;
    std::string key = field(editor, control_cgi_extension);
    std::string value = field(editor, control_cgi_program);
    normalise_list_entry("CGIExtensions", &key, &value);
    if (const char* problem = cgi_mapping_problem(key, value)) {
        warn(editor, problem, "CGI Mapping Error");
        return 1;
    }
    report_entry(editor, key, value);
    return 1;
}

intptr_t mime_mapping_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(editor, message, wparam, control_mime_extension, control_mime_type)) return 1;
    if (command_of(message, wparam) != IDOK) return 0;
    std::string key = field(editor, control_mime_extension);
    std::string value = field(editor, control_mime_type);
    normalise_list_entry("MimeTypes", &key, &value);
    if (const char* problem = mime_mapping_problem(key, value)) {
        warn(editor, problem);
        return 1;
    }
    report_entry(editor, key, value);
    return 1;
}

// ---- The authorized user (118) -------------------------------------------------------------------

// The masked field's text when the editor opened: the stored hash as shown, "" for a new user.
static std::string shown_hash(Window* editor) {
    return is_edit(editor) ? hash_as_field_text(request_of(editor)->entry->value) : std::string();
}

intptr_t user_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t) {
    // Handled before common_message, which would put the stored hash itself into the password
    // field instead of the text that hash_as_field_text makes of it.
    if (message == WM_INITDIALOG) {
        limit_control_text(editor, control_user_name, static_cast<int>(option_text_limit));
        limit_control_text(editor, control_user_password, static_cast<int>(option_text_limit));
        if (is_edit(editor)) {
            set_field(editor, control_user_name, request_of(editor)->entry->key);
            set_field(editor, control_user_password, shown_hash(editor));
        }
        return 1;
    }
    if (common_message(editor, message, wparam, control_user_name, control_user_password)) return 1;
    if (command_of(message, wparam) != IDOK) return 0;
    std::string name = field(editor, control_user_name);
    std::string password = field(editor, control_user_password);
    if (const char* problem = user_problem(name, password)) {
        warn(editor, problem);
        return 1;
    }
    std::string hash;
    if (is_edit(editor) && password == shown_hash(editor)) {
        // Untouched: the stored hash stays as it is.
        hash = request_of(editor)->entry->value;
    } else {
        char made[14];
        hash_password(password.c_str(), made);
        hash = made;
    }
    report_entry(editor, name, hash);
    return 1;
}

// ---- The restricted file or folder (117) ---------------------------------------------------------

static void choose_file_or_folder(Window* editor, bool folder) {
    // The two choices and their fields change together, so one path field is enabled at a time.
    // The disabled one keeps its text, which OK ignores.
    check_control(editor, control_restrict_file, !folder);
    check_control(editor, control_restrict_folder, folder);
    enable_control(editor, control_restricted_file, !folder);
    enable_control(editor, control_restricted_file_browse, !folder);
    enable_control(editor, control_restricted_folder, folder);
    enable_control(editor, control_restricted_folder_browse, folder);
}

// The current name of a user that working_users knows, letter case ignored; null when unknown.
static const char* known_user(PairList working_users, const std::string& name) {
    // Returns the list's own spelling rather than the one asked for: with "anna" in the list,
    // "Anna" gives "anna". The pointer belongs to the list node.
    for (const PairNode* node = working_users; node; node = node->next)
        if (ascii_equals_ignoring_case(node->key, name.c_str())) return node->key;
    return nullptr;
}

static void fill_restricted_entry(Window* editor) {
    PairList working_users = request_of(editor) ? request_of(editor)->sheet->working_users : nullptr;
    limit_control_text(editor, control_restricted_file, static_cast<int>(option_text_limit));
    limit_control_text(editor, control_restricted_folder, static_cast<int>(option_text_limit));
    if (!is_edit(editor)) {
        choose_file_or_folder(editor, false);
    } else {
        const PairNode* entry = request_of(editor)->entry;
        std::string path = entry->key;
        // The trailing slash is what marks a folder: /docs/ opens as a folder, /docs/a.html as a
        // file.
        bool folder = !path.empty() && path.back() == '/';
        choose_file_or_folder(editor, folder);
        set_field(editor, folder ? control_restricted_folder : control_restricted_file, path);
        // A user renamed since keeps access under the new name; one deleted since is dropped.
        for (const std::string& name : parse_allowed_users(entry->value))
            if (const char* current = known_user(working_users, name); current && list_find(editor, control_allowed_users, current) < 0)
                list_add_sorted(editor, control_allowed_users, current, 0);
    }
    // Runs after the allowed list is filled, since whoever is missing there is shown as denied.
    // With users anna, bob and carl and an entry that names bob, anna and carl land here; a new
    // entry starts with all three denied.
    for (const PairNode* node = working_users; node; node = node->next)
        if (list_find(editor, control_allowed_users, node->key) < 0 && list_find(editor, control_denied_users, node->key) < 0)
            list_add_sorted(editor, control_denied_users, node->key, 0);
    if (list_count(editor, control_denied_users) > 0) list_select(editor, control_denied_users, 0);
}

// Moves the selected user from one list to the other and selects it there.
static void move_user(Window* editor, int from, int to, bool unless_present) {
    int selected = list_selection(editor, from);
    if (selected < 0) return;
    std::string name = list_text(editor, from, selected);
    // Leaves before the deletion, so a user already in the target stays in the source list too.
    if (unless_present && list_find(editor, to, name.c_str()) >= 0) return;
    list_delete(editor, from, selected);
    int count = list_count(editor, from);
    // The row that moved up is selected, or the last one when the end was removed: of three rows,
    // removing row 2 leaves two and selects row 1. Removing the sole row passes -1.
    list_select(editor, from, selected < count ? selected : count - 1);
    list_select(editor, to, list_add_sorted(editor, to, name.c_str(), 0));
}

intptr_t restricted_entry_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t) {
    // Handled before common_message, which would write the entry's value, the user names, into the
    // folder field.
    if (message == WM_INITDIALOG) {
        fill_restricted_entry(editor);
        return 1;
    }
    if (common_message(editor, message, wparam, control_restricted_file, control_restricted_folder)) return 1;
    switch (command_of(message, wparam)) {
    case control_restrict_file: choose_file_or_folder(editor, false); return 1;
    case control_restrict_folder: choose_file_or_folder(editor, true); return 1;
    case control_allow_user: move_user(editor, control_denied_users, control_allowed_users, true); return 1;
    case control_deny_user: move_user(editor, control_allowed_users, control_denied_users, false); return 1;
    case control_restricted_file_browse:
        browse_file_into(editor, control_restricted_file, nullptr, nullptr, server_config.DocRoot);
        return 1;
    case control_restricted_folder_browse: {
        browse_folder_into(editor, control_restricted_folder, server_config.DocRoot);
        return 1;
    }
    case IDOK: break;
    default: return 0;
    }
    // The checked choice decides which field counts. A folder is normalised before the check; a
    // file path is taken as typed.
    std::string path = is_control_checked(editor, control_restrict_file)
                           ? field(editor, control_restricted_file)
                           : normalise_disk_folder(field(editor, control_restricted_folder));
    int allowed = list_count(editor, control_allowed_users);
    if (const char* problem = restricted_entry_problem(path, static_cast<size_t>(allowed))) {
        warn(editor, problem);
        return 1;
    }
    std::vector<std::string> names;
    // Only allowed users are stored. A user created later is therefore in neither list when the
    // entry is reopened, and fill_restricted_entry shows that user as denied.
    for (int i = 0; i < allowed; ++i) names.push_back(list_text(editor, control_allowed_users, i));
    report_entry(editor, path, format_allowed_users(names));
    return 1;
}
