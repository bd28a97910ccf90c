/*
 * Runs the options sheet, through which the user edits server_config. One procedure,
 * options_page_proc, serves the pages: it finds the page's row in options_pages and calls the
 * row's functions. A page is filled from server_config when it becomes active, checked by its
 * leave function before it loses the focus of the sheet, and written back by its apply function,
 * which relies on that check. The flags in OptionsSheetState keep a page from being filled over
 * the user's edits and tell which pages may enable Apply. After applying, a hook publishes and
 * saves the settings.
 */
#include "shell/options/options_sheet.h"

#include "shell/run_settings.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "core/server_config.h"
#include "server/server_lifecycle.h"
#include "shell/log_viewer.h"
#include "shell/online_help.h"
#include "shell/options/choosers.h"
#include "shell/options/list_pages.h"
#include "shell/main_window_state.h"
#include "shell/options/options_checks.h"
#include "shell/options/options_layouts.h"
#include "shell/options/options_state.h"
#include "shell/port_check.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

// ---- Small helpers the pages share -----------------------------------------------------------------

static std::string field(Window* page, int control) {
    std::string text = control_text(page, control);
    // Longer text is cut without a message. The leave and apply functions both read through here,
    // so what was checked and what is stored are cut in the same way.
    if (text.size() > option_text_limit) text.resize(option_text_limit);
    return text;
}

static void set_number(Window* page, int control, uint32_t value) {
    // The largest value, 4294967295, takes 10 digits and the terminating null, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    set_control_text(page, control, text);
}

// An up-down's buddy: the arrows start from the stored number, and the field shows it exactly even
// when it lies outside the arrows' range (a port above 32767).
static void set_buddied_number(Window* page, int up_down, int control, uint32_t value) {
    // The position goes first so that the text has the last word. With a port of 40000, anything
    // the up-down may write into its field is replaced by 40000.
    set_up_down_position(page, up_down, static_cast<int>(value));
    set_number(page, control, value);
}

// snprintf cuts the text to the capacity and still ends it with a null: a field of 260 bytes keeps
// at most 259. The "%s" matters too, as a percent sign in a path would otherwise be read as a
// format.
static void copy_text(char* setting, size_t capacity, const std::string& text) {
    std::snprintf(setting, capacity, "%s", text.c_str());
}

static void warn(Window* page, const char* text) { message_box(page, text, "Ambrelle Options Error", MB_OK | MB_ICONWARNING); }

// Refuses leaving with the message when there is one.
static int refuse_with(Window* page, const char* problem) {
    // A null problem means the input is fine. The results 0 and 1 are those of the leave
    // functions, so a caller can return them unchanged.
    if (!problem) return 0;
    warn(page, problem);
    return 1;
}

static void enable_controls(Window* page, std::initializer_list<int> controls, bool enabled) {
    for (int control : controls) enable_control(page, control, enabled);
}

static void browse_folder_into(Window* page, int control) {
    // The buffer carries the present text into the chooser and the chosen folder out of it. If the
    // chooser returns false, the field keeps its text; server_config is not touched in either case
    // until the page is applied.
    char buffer[260];
    copy_text(buffer, sizeof buffer, field(page, control));
    if (choose_folder(buffer)) set_control_text(page, control, buffer);
}

// ---- General (108) ---------------------------------------------------------------------------------

static void fill_general(Window* page) {
    // The same limit as in field(), so what the user can type is not cut when it is read back.
    limit_control_text(page, control_website_folder, static_cast<int>(option_text_limit));
    check_control(page, control_allow_listings, server_config.AllowDirListings != 0);
    check_control(page, control_start_at_startup, server_config.StartServerAtStartup != 0);
    set_control_text(page, control_website_folder, server_config.DocRoot);
}

// A website folder that is not there would make the site answer 404 to everything: the user may
// have it made now, else the page stays for another folder. Asked when the folder was changed, as
// the port is checked: a stored folder that is away for a while (a drive not mounted) is not a
// question every time the page is left.
static int offer_to_make_website_folder(Window* page, const std::string& folder) {
    std::error_code error;
    // The folder arrives normalised, the form in which apply_general stores it, so an unchanged
    // field compares equal to DocRoot. The error_code overloads report trouble by returning false
    // instead of throwing; a folder that cannot be examined therefore counts as missing.
    if (folder.empty() || folder == server_config.DocRoot || std::filesystem::is_directory(folder, error)) return 0;
    std::string question = missing_website_folder_question(folder);
    // Any answer other than Yes keeps the page, so the user can enter another folder.
    if (message_box(page, question.c_str(), "Ambrelle Options", MB_YESNO | MB_ICONQUESTION) != IDYES) return 1;
    // create_directories also returns false when there was nothing left to create, so false alone
    // does not mean failure. The second test lets the page go if the folder is there by now.
    if (std::filesystem::create_directories(folder, error) || std::filesystem::is_directory(folder, error)) return 0;
    warn(page, website_folder_not_made(folder).c_str());
    return 1;
}

// The text is checked first, and the question about a missing folder comes only after it passes.
// The folder is made while leaving the page, before anything is applied, so it stays on disk even
// if the sheet is then cancelled.
static int leave_general(Window* page) {
    std::string folder = field(page, control_website_folder);
    if (refuse_with(page, general_page_problem(folder, server_running))) return 1;
    return offer_to_make_website_folder(page, normalise_disk_folder(folder));
}

// Stores the same normalised folder that leave_general looked for. From then on it equals DocRoot,
// and leaving the page again asks nothing.
static void apply_general(Window* page) {
    server_config.AllowDirListings = is_control_checked(page, control_allow_listings);
    server_config.StartServerAtStartup = is_control_checked(page, control_start_at_startup);
    copy_text(server_config.DocRoot, sizeof server_config.DocRoot, normalise_disk_folder(field(page, control_website_folder)));
}

static void command_general(Window* page, int control) {
    if (control == control_website_browse) browse_folder_into(page, control_website_folder);
}

// ---- CGI (109) -------------------------------------------------------------------------------------

static void enable_cgi(Window* page) {
    // Reads the check box and not server_config, so the controls follow a click that has not been
    // applied yet. The plain numbers are the script mapping list and its Add, Delete and Edit
    // buttons.
    enable_controls(page,
                    {control_cgi_folder, control_cgi_browse, control_cgi_prefix, control_cgi_timeout,
                     control_cgi_timeout_spin, 1055, 1035, 1036, 1037},
                    is_control_checked(page, control_allow_cgi));
}

static void fill_cgi(Window* page) {
    for (int control : {control_cgi_folder, control_cgi_prefix})
        limit_control_text(page, control, static_cast<int>(option_text_limit));
    check_control(page, control_allow_cgi, server_config.AllowCGI != 0);
    set_control_text(page, control_cgi_folder, server_config.CGIBin);
    // An empty prefix is replaced in server_config itself and published while the page is being
    // filled. This does not wait for Apply, and Cancel does not undo it.
    if (server_config.CGIBinSubFolder[0] == '\0') {
        copy_text(server_config.CGIBinSubFolder, sizeof server_config.CGIBinSubFolder, "/cgi-bin/");
        publish_config();
    }
    set_control_text(page, control_cgi_prefix, server_config.CGIBinSubFolder);
    // The range is set before the position that is to lie within it. It bounds the arrows; typed
    // numbers are judged by cgi_page_problem when the page is left.
    set_up_down_range(page, control_cgi_timeout_spin, 1, 120);
    set_buddied_number(page, control_cgi_timeout_spin, control_cgi_timeout, server_config.CGITimeoutValue);
    // Comes last because it reads the check box set above.
    enable_cgi(page);
}

static int leave_cgi(Window* page) {
    return refuse_with(page, cgi_page_problem(is_control_checked(page, control_allow_cgi), field(page, control_cgi_folder),
                                              field(page, control_cgi_prefix), field(page, control_cgi_timeout)));
}

static void apply_cgi(Window* page) {
    server_config.AllowCGI = is_control_checked(page, control_allow_cgi);
    copy_text(server_config.CGIBin, sizeof server_config.CGIBin, normalise_disk_folder(field(page, control_cgi_folder)));
    copy_text(server_config.CGIBinSubFolder, sizeof server_config.CGIBinSubFolder,
              normalise_cgi_prefix(field(page, control_cgi_prefix)));
    // There is no range test at this point; leave_cgi hands the same text to cgi_page_problem
    // beforehand.
    server_config.CGITimeoutValue = static_cast<uint32_t>(leading_number(field(page, control_cgi_timeout)));
}

static void command_cgi(Window* page, int control) {
    if (control == control_allow_cgi) enable_cgi(page);
    if (control == control_cgi_browse) browse_folder_into(page, control_cgi_folder);
}

// ---- Users (110) and Mime (111): their lists only ----------------------------------------------------

static void fill_nothing(Window*) {}
// The page procedure calls fill and apply without testing for null, unlike leave and command.
// Pages that consist of a list alone therefore need these two empty functions.
static void apply_nothing(Window*) {}

// ---- Authorization (114) -----------------------------------------------------------------------------

static void enable_authorization(Window* page) {
    // Two levels: the password check box governs the radio buttons and the site name, while the
    // list needs both that box and the second radio button. With the box cleared the list is grey
    // even if "On requests to the following files and folders" is still selected.
    bool checking = is_control_checked(page, control_check_password);
    enable_controls(page, {control_all_requests, control_listed_requests, control_realm_label, control_realm}, checking);
    enable_controls(page, {1061, 1076, 1077, 1078}, checking && is_control_checked(page, control_listed_requests));
}

static void fill_authorization(Window* page) {
    // One less than the array, so the text and its terminating null fit and copy_text has nothing
    // to cut.
    limit_control_text(page, control_realm, static_cast<int>(sizeof server_config.ServerName - 1));
    check_control(page, control_allow_remote, server_config.AllowRemoteUsers != 0);
    check_control(page, control_check_password, server_config.CheckPassword != 0);
    check_control(page, server_config.CheckPasswordPerPage ? control_listed_requests : control_all_requests, true);
    set_control_text(page, control_realm, server_config.ServerName);
    enable_authorization(page);
}

static void apply_authorization(Window* page) {
    server_config.AllowRemoteUsers = is_control_checked(page, control_allow_remote);
    server_config.CheckPassword = is_control_checked(page, control_check_password);
    // The second radio button is enough to tell the two choices apart. It is stored even while
    // password checking is off, so the choice is still there when checking is turned on again.
    server_config.CheckPasswordPerPage = is_control_checked(page, control_listed_requests);
    copy_text(server_config.ServerName, sizeof server_config.ServerName, field(page, control_realm));
}

static void command_authorization(Window* page, int control) {
    // The radio buttons are included because moving between them turns the list on or off.
    if (control == control_check_password || control == control_all_requests || control == control_listed_requests)
        enable_authorization(page);
}

// ---- Logging (112) -----------------------------------------------------------------------------------

struct CheckSetting {
    int control;
    // A pointer to a member of ServerConfig: it says which setting is meant, and the object is
    // supplied where it is used. The setting has to be a uint32_t.
    uint32_t ServerConfig::*setting;
};
// Both fill_logging and apply_logging go through this table, so a check box listed here is read
// and written alike. A new one needs a row here and one in logging_controls.
static const CheckSetting logging_checks[] = {
    {control_log_requests, &ServerConfig::LogRequests},   {control_log_only_pages, &ServerConfig::LogOnlyPages},
    {control_add_referer, &ServerConfig::AddReferer},     {control_add_user_agent, &ServerConfig::AddUserAgent},
    {control_reverse_dns, &ServerConfig::DoRDNS},         {control_log_built_in, &ServerConfig::LogBuiltInPages},
    {control_beep, &ServerConfig::BeepOnPageRequest},
};

// The check boxes for built-in pages and for the beep are left out on purpose of this list's rule:
// they stay usable while the log is off.
static void enable_logging(Window* page) {
    enable_controls(page,
                    {control_log_file, control_log_browse, control_log_only_pages, control_add_referer,
                     control_add_user_agent, control_reverse_dns},
                    is_control_checked(page, control_log_requests));
}

static void fill_logging(Window* page) {
    limit_control_text(page, control_log_file, static_cast<int>(option_text_limit));
    // The dot binds more tightly than .*, so check.setting is taken first, then applied to
    // server_config, and the result is compared with 0.
    for (const CheckSetting& check : logging_checks) check_control(page, check.control, server_config.*check.setting != 0);
    set_control_text(page, control_log_file, server_config.LogFilename);
    enable_logging(page);
}

static void apply_logging(Window* page) {
    for (const CheckSetting& check : logging_checks) server_config.*check.setting = is_control_checked(page, check.control);
    // The file name is stored as typed, without the normalising that the folder settings get.
    copy_text(server_config.LogFilename, sizeof server_config.LogFilename, field(page, control_log_file));
}

static void delete_log(Window* page) {
    // Uses the stored name, not the text in the field: a name typed but not yet applied does not
    // change which file is deleted. With no stored name the button does nothing.
    const char* log = server_config.LogFilename;
    if (log[0] == '\0') return;
    std::error_code error;
    if (!std::filesystem::exists(log, error)) {
        message_box(page, "Log file does not currently exist", "Delete Log", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (message_box(page, "Are you sure you want to delete the log?", "Delete Log?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // remove returns false on an error and also when the file has vanished since the question was
    // asked; both lead to the second message.
    bool deleted = std::filesystem::remove(log, error);
    message_box(page, deleted ? "Log file was deleted successfully" : "Log file could not be deleted!", "Delete Log",
                MB_OK | MB_ICONINFORMATION);
}

static void command_logging(Window* page, int control) {
    switch (control) {
    case control_log_requests: enable_logging(page); return;
    case control_log_browse: {
        char buffer[260];
        std::string text = field(page, control_log_file);
        // Where the program keeps its log unless told otherwise.
        copy_text(buffer, sizeof buffer, text.empty() ? server_config.InstallationFolder : text);
        // The chosen name goes into the field only, and becomes the log file when the page is
        // applied.
        if (choose_file(buffer, "LOG files (*.log)", "*.log")) set_control_text(page, control_log_file, buffer);
        return;
    }
    case control_view_log: view_log(page); return;
    case control_delete_log: delete_log(page); return;
    case control_reset_hits:
        // At once and for good: Cancel does not bring the counts back.
        server_config.TotalHits = server_config.PageHits = server_config.BytesSent = 0;
        // Shows the zeroed counts at once; skipped when there is no main window.
        if (main_window_handle) refresh_server_status(main_window_handle, server_running);
        return;
    default: return;
    }
}

// ---- Advanced (113) ----------------------------------------------------------------------------------

static void fill_advanced(Window* page) {
    // These ranges bound the arrows. A typed port may be higher, and advanced_port_problem decides
    // whether it is accepted.
    set_up_down_range(page, control_port_spin, 1, 32767);
    set_up_down_range(page, control_threads_spin, 1, 100);
    set_up_down_range(page, control_queue_spin, 1, 30);
    set_buddied_number(page, control_port_spin, control_port, server_config.WSPort);
    set_buddied_number(page, control_threads_spin, control_threads, server_config.NumWSThreads);
    set_buddied_number(page, control_queue_spin, control_queue, server_config.WSQueueDepth);
    for (const char* choice : {"Never", "While linked", "While serving"}) list_add(page, control_map_router_port, choice, 0);
    list_select(page, control_map_router_port, static_cast<int>(server_config.MapRouterPort));
}

static int leave_advanced(Window* page) {
    std::string port = field(page, control_port);
    // The text has to pass before it is turned into a number below. Each check returns as soon as
    // it fails, so the user gets one message at a time.
    if (refuse_with(page, advanced_port_problem(port))) return 1;
    int number = leading_number(port);
    // The port is tried only when it differs from the stored one: with 80 stored, leaving 80 in
    // the field skips the test and typing 8080 runs it. check_webserver_port answers 0 for a
    // refusal, the reverse of the leave functions, hence the comparison.
    if (static_cast<uint32_t>(number) != server_config.WSPort && check_webserver_port(page, number) == 0) return 1;
    return refuse_with(page, advanced_rest_problem(field(page, control_threads), field(page, control_queue)));
}

static void apply_advanced(Window* page) {
    server_config.WSPort = static_cast<uint32_t>(leading_number(field(page, control_port)));
    server_config.NumWSThreads = static_cast<uint32_t>(leading_number(field(page, control_threads)));
    server_config.WSQueueDepth = static_cast<uint32_t>(leading_number(field(page, control_queue)));
    int router = list_selection(page, control_map_router_port);
    // With nothing selected (a negative index) the stored choice stays as it was.
    if (router >= 0 && router <= 2) server_config.MapRouterPort = static_cast<uint32_t>(router);
}

// ---- HTTPS (153) ------------------------------------------------------------------------------------

static void fill_secure(Window* page) {
    // The range again comes before the position set below, and covers the arrows alone.
    set_up_down_range(page, control_secure_port_spin, 1, 32767);
    check_control(page, control_serve_secure, server_config.ServeSecure != 0);
    set_buddied_number(page, control_secure_port_spin, control_secure_port, server_config.SecurePort);
    limit_control_text(page, control_certificate_file, static_cast<int>(option_text_limit));
    limit_control_text(page, control_certificate_key_file, static_cast<int>(option_text_limit));
    set_control_text(page, control_certificate_file, server_config.CertificateFile);
    set_control_text(page, control_certificate_key_file, server_config.CertificateKeyFile);
    limit_control_text(page, control_acme_directory, static_cast<int>(option_text_limit));
    // This setting has a size of its own, so its limit comes from the array, less one for the
    // terminating null.
    limit_control_text(page, control_acme_identifier, static_cast<int>(sizeof server_config.AcmeIdentifier - 1));
    set_control_text(page, control_acme_directory, server_config.AcmeDirectory);
    set_control_text(page, control_acme_identifier, server_config.AcmeIdentifier);
}

static int leave_secure(Window* page) {
    // The port is compared with the stored website port, so a change on the Advanced page counts
    // here once it has been applied. The || runs the ACME check only if the first one found no
    // problem, and turns the result into 0 or 1.
    return refuse_with(page, secure_page_problem(field(page, control_secure_port), server_config.WSPort,
                                                 field(page, control_certificate_file),
                                                 field(page, control_certificate_key_file))) ||
           refuse_with(page, acme_problem_text(field(page, control_acme_directory), field(page, control_acme_identifier)));
}

static void apply_secure(Window* page) {
    // The port, file names and ACME entries below are stored whether or not this box is checked,
    // so turning HTTPS off does not lose them.
    server_config.ServeSecure = is_control_checked(page, control_serve_secure);
    server_config.SecurePort = static_cast<uint32_t>(leading_number(field(page, control_secure_port)));
    copy_text(server_config.CertificateFile, sizeof server_config.CertificateFile, field(page, control_certificate_file));
    copy_text(server_config.CertificateKeyFile, sizeof server_config.CertificateKeyFile,
              field(page, control_certificate_key_file));
    copy_text(server_config.AcmeDirectory, sizeof server_config.AcmeDirectory, field(page, control_acme_directory));
    copy_text(server_config.AcmeIdentifier, sizeof server_config.AcmeIdentifier, field(page, control_acme_identifier));
}

// ---- The page table and the protocol every page follows ---------------------------------------------

struct OptionsPage {
    // Identifies the row: options_page_of compares this address with the layout of the page that
    // got the message.
    const DialogLayout* layout;
    const char* title;
    // A single bit that no other row uses, as the flags of all pages share one number. The rows
    // take 1 to 128, so a ninth page would take 256.
    unsigned filled_bit;
    void (*fill)(Window* page);
    int (*leave)(Window* page);  // non-zero keeps the page; null always lets it go
    void (*apply)(Window* page);
    // Called for clicks that the page's list has not taken; may be null.
    void (*command)(Window* page, int control);
};

// The pages are handed to the sheet in this order. Pages with a list need nothing extra here,
// because list_page_of finds the list by the dialog number.
static const OptionsPage options_pages[] = {
    {&general_page_layout, "General", 1, fill_general, leave_general, apply_general, command_general},
    {&cgi_page_layout, "CGI", 2, fill_cgi, leave_cgi, apply_cgi, command_cgi},
    {&users_page_layout, "Users", 4, fill_nothing, nullptr, apply_nothing, nullptr},
    {&authorization_page_layout, "Authorization", 8, fill_authorization, nullptr, apply_authorization,
     command_authorization},
    {&logging_page_layout, "Logging", 16, fill_logging, nullptr, apply_logging, command_logging},
    {&mime_page_layout, "Mime", 32, fill_nothing, nullptr, apply_nothing, nullptr},
    {&advanced_page_layout, "Advanced", 64, fill_advanced, leave_advanced, apply_advanced, nullptr},
    {&secure_page_layout, "HTTPS", 128, fill_secure, leave_secure, apply_secure, nullptr},
};

// Buttons of the Logging page that act at once and change nothing the sheet applies.
static bool changes_nothing(int dialog, int control) {
    // The dialog number is tested too, since control numbers repeat between dialogs. Browse is
    // included because the click by itself changes no setting; a new text in the log file field
    // counts on its own as a change of that edit.
    return dialog == 112 && (control == control_log_browse || control == control_view_log ||
                             control == control_delete_log || control == control_reset_hits);
}

static ControlKind kind_of(const DialogLayout* layout, int control, bool* found) {
    for (size_t i = 0; i < layout->control_count; ++i)
        if (layout->controls[i].id == control) {
            *found = true;
            // The first match wins, so ids have to be unique within a layout. Callers must look at
            // found, because the label returned for a missing control is also a real kind.
            return layout->controls[i].kind;
        }
    *found = false;
    return ControlKind::label;
}

// After the fill, a click on a button or check box or a change of an edit's text enables Apply.
static void note_change(Window* page, const OptionsPage& row, int control, Notification notification) {
    // The bit in ever_filled is set after the first fill, so the texts and checks put in by that
    // fill do not count as changes. filled_flags would not do: applying clears its bit while the
    // page may still be showing, and later edits would go unnoticed.
    if (!(options_state(page).ever_filled & row.filled_bit) || changes_nothing(row.layout->id, control)) return;
    bool found = false;
    ControlKind kind = kind_of(row.layout, control, &found);
    if (!found) return;
    bool button = kind == ControlKind::push_button || kind == ControlKind::default_button ||
                  kind == ControlKind::check_box || kind == ControlKind::radio_button;
    // An up-down is not a case of its own; its arrows count through the text change of the field
    // they belong to.
    bool edit = kind == ControlKind::edit || kind == ControlKind::password_edit;
    if ((button && notification == Notification::clicked) || (edit && notification == Notification::text_changed))
        sheet_page_changed(page);
}

static const OptionsPage* options_page_of(Window* page) {
    // The address decides, not the dialog number. A layout missing from the table gives null, and
    // the procedure then answers 0 to every message.
    const DialogLayout* layout = dialog_layout(page);
    for (const OptionsPage& row : options_pages)
        if (layout == row.layout) return &row;
    return nullptr;
}

static intptr_t options_page_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t lparam) {
    const OptionsPage* found = options_page_of(page);
    if (!found) return 0;
    const OptionsPage& row = *found;
    OptionsSheetState& state = options_state(page);
    // Null for a page without a list; each use below tests it.
    const ListPage* list = list_page_of(row.layout->id);
    switch (message) {
    case WM_NOTIFY:
        switch (wparam) {
        case page_set_active:
            // Keeps unsaved edits when the user moves between pages. After General (1) and CGI (2)
            // the flags are 3; back on General, 3 & 1 is not 0 and the page is left as it is.
            if (state.filled_flags & row.filled_bit) return 0;
            row.fill(page);
            if (list) list_page_fill(page, *list);
            // Both marks follow the fill, so they are not yet set while the first fill changes the
            // controls.
            state.filled_flags |= row.filled_bit;
            state.ever_filled |= row.filled_bit;
            return 0;
        case page_kill_active: return row.leave ? row.leave(page) : 0;
        case page_apply:
            row.apply(page);
            if (list) list_page_apply(page, *list);
            // The page is filled afresh when it next becomes active and then shows what was
            // stored, such as a normalised folder. With flags of 3, applying General leaves 2.
            state.filled_flags &= ~row.filled_bit;
            return 0;
        // Clears the marks of all the pages, not just this one. ever_filled is kept.
        case page_reset: state.filled_flags = 0; return 0;
        default: return 0;
        }
    case WM_COMMAND: {
        int control = command_control(wparam);
        Notification notification = command_notification(wparam);
        // The list sees a command first. If it takes it, the page's own handler is not called, but
        // the change is still noted so that Apply can be enabled.
        if (list && list_page_command(page, *list, control, static_cast<int>(notification))) {
            note_change(page, row, control, notification);
            return 1;
        }
        // Only clicks are passed on; changes of text go to note_change alone.
        if (row.command && notification == Notification::clicked) row.command(page, control);
        note_change(page, row, control, notification);
        return 1;
    }
    // The answer to the editor is the message's result.
    case WMU_LIST_ADD: return list_add_entry(page, reinterpret_cast<const EditorRequest*>(lparam));
    // As with adding, lparam carries the address of the editor's request, which has to stay valid
    // until the message is answered.
    case WMU_LIST_REPLACE: return list_replace_entry(page, reinterpret_cast<const EditorRequest*>(lparam));
    case WM_HELP: offer_online_help(page, row.layout->id); return 1;
    default: return 0;
    }
}

// OK and Apply write the file at once: a change must not wait for the program's end to be kept.
static void publish_applied_settings(Window*, void*) {
    // Works on server_config as the pages' apply functions left it. The parameters are there to
    // fit the hook's type and are not used.
    publish_config();
    save_settings_now();
}

// The state and the page array live on this function's stack and the pages keep a pointer to the
// state, so the code depends on property_sheet returning only when the sheet is finished.
void open_options_sheet(Window* owner) {
    OptionsSheetState state;
    // The pages work on a list of users of their own, so adding or deleting a user does not alter
    // the list in server_config while the sheet is being edited.
    for (const PairNode* node = server_config.Users; node; node = node->next)
        pair_list_add(&state.arena, &state.working_users, node->key, node->value);
    SheetPage pages[std::size(options_pages)];
    // One entry for each row of the table, with the same procedure and the same state, which is
    // how the pages share their flags and the working users.
    for (size_t i = 0; i < std::size(options_pages); ++i)
        pages[i] = SheetPage{options_pages[i].layout, options_page_proc, &state, options_pages[i].title};
    SheetHooks hooks{publish_applied_settings, nullptr};
    property_sheet(owner, options_sheet_id, "Webserver Options", pages, std::size(pages), false, hooks);
    // The working list was built in this arena, so it is released after the sheet has returned.
    arena_destroy(state.arena);
}
