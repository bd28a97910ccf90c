#include "network/network_dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/network_hooks.h"
#include "network/network_layouts.h"
#include "network/service_protocol.h"
#include "network/service_request.h"
#include "network/service_settings.h"
#include "platform/ascii_case.h"
#include "core/password_hash.h"
#include "ui/message_hub.h"
#include "ui/toolkit.h"

const char* const challenge_questions[8] = {
    "Mother's maiden name",        "Name of your first pet", "Name of your current pet", "Place of birth",
    "Favorite literary character", "Favorite TV character",  "Your nickname",            "Favorite vacation spot",
};

// Cuts the text to fit and always ends it with a zero byte: a capacity of 21 keeps at most 20
// characters. The capacity must be at least 1, since 0 would wrap around in the subtraction, and
// the text must not lie inside the field, because memcpy does not allow overlap.
static void copy_bounded(char* field, size_t capacity, const std::string& text) {
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The length test comes first, so a text shorter than the word is refused without comparing. What
// follows the word is not looked at.
static bool starts_with_ignoring_case(const std::string& text, const char* word) {
    size_t n = std::strlen(word);
    return text.size() >= n && ascii_equals_ignoring_case(text.c_str(), word, n);
}

// The text of an answer from `skip` characters on ("" when it is shorter).
static std::string answer_text_after(const std::string& answer, size_t skip) {
    // The size test is needed because substr throws when the start lies beyond the end. Callers
    // skip the word and one separator: 4 for "ASK", so "ASK Go on?" gives "Go on?" and a bare
    // "ASK" gives "".
    return answer.size() > skip ? answer.substr(skip) : std::string();
}

// ---- Network setup (104) ----------------------------------------------------------------------

namespace {

// The member name and hash as they were when the setup opened, and the service's settings to put
// back when it is cancelled.
struct SetupCopies {
    // The arrays are filled from server_config and partly copied back with strcpy, which checks no
    // bounds. A field that grows in server_config must grow here too.
    char membername[21];
    char password[16];
    char service_host[256];
    uint32_t service_port;
    char service_domain[256];
    char public_url_prefix[260];
    bool account_created;
};
// One instance serves the whole program, refilled on each WM_INITDIALOG. It relies on a single
// setup dialog being open at a time.
SetupCopies setup_copies;

// What the masked password edit shows for a stored hash: as many stars as it has characters. The
// hash itself is never put into the edit: its salt bytes need not be text the toolkit can show, and
// an edit that lost them would read as a changed (empty) password.
std::string password_placeholder(const char* hash) { return std::string(std::strlen(hash), '*'); }

void fill_setup(Window* dialog) {
    std::strcpy(setup_copies.membername, server_config.Membername);
    std::strcpy(setup_copies.password, server_config.Password);
    std::strcpy(setup_copies.service_host, server_config.ServiceHost);
    setup_copies.service_port = server_config.ServicePort;
    std::strcpy(setup_copies.service_domain, server_config.ServiceDomain);
    std::strcpy(setup_copies.public_url_prefix, server_config.PublicURLPrefix);
    setup_copies.account_created = false;

    set_control_text(dialog, control_setup_membername, server_config.Membername);
    set_control_text(dialog, control_setup_password, password_placeholder(server_config.Password).c_str());
    limit_control_text(dialog, control_setup_membername, 20);
    // The stars from password_placeholder must fit this limit, or the edit could not hold them
    // whole and confirm_setup would see a change. A hash in a 16-byte field has at most 15
    // characters, so they do.
    limit_control_text(dialog, control_setup_password, 15);
    set_key_filter(dialog, control_setup_membername, KeyFilter::member_name);
    set_key_filter(dialog, control_setup_password, KeyFilter::no_space);
    check_control(dialog, control_checkin_at_startup, server_config.CheckinAtStartup == 1);
    check_control(dialog, control_checkin_at_ws_start, server_config.CheckinAtWSStart == 1);
    check_control(dialog, control_checkin_at_connect, server_config.CheckinAtConnect == 1);
    check_control(dialog, control_checkout_at_exit, server_config.CheckoutAtExit == 1);
    check_control(dialog, control_checkout_at_ws_stop, server_config.CheckoutAtWSStop == 1);
    // Only a ViewLevel of 1 means listed; any other stored value selects the unlisted button, and
    // OK then stores it as 2.
    check_control(dialog, server_config.ViewLevel == 1 ? control_setup_listed : control_setup_unlisted, true);

    set_control_text(dialog, control_service_host, server_config.ServiceHost);
    set_control_text(dialog, control_service_port, std::to_string(server_config.ServicePort).c_str());
    set_control_text(dialog, control_service_domain, server_config.ServiceDomain);
    set_control_text(dialog, control_public_url_prefix, server_config.PublicURLPrefix);
    limit_control_text(dialog, control_service_host, sizeof server_config.ServiceHost - 1);
    limit_control_text(dialog, control_service_port, 5);
    limit_control_text(dialog, control_service_domain, sizeof server_config.ServiceDomain - 1);
    limit_control_text(dialog, control_public_url_prefix, sizeof server_config.PublicURLPrefix - 1);
    set_control_text(dialog, control_link_renew_minutes, std::to_string(server_config.LinkRenewMinutes).c_str());
    limit_control_text(dialog, control_link_renew_minutes, 4);
}

// The renewal interval typed, or nothing (after saying why) when it is no number of minutes the
// program takes.
std::optional<uint32_t> typed_renew_minutes(Window* dialog) {
    std::string text = control_text(dialog, control_link_renew_minutes);
    char* end = nullptr;
    long minutes = std::strtol(text.c_str(), &end, 10);
    // An empty text needs its own test: strtol reads no digits there and leaves end on the zero
    // byte, as if all had been consumed. "15" passes, "15x" stops at the x, "1441" is out of
    // range, and a number too large for long is clamped by strtol and fails the range as well.
    if (!text.empty() && *end == '\0' && minutes >= 0 && minutes <= 1440) return static_cast<uint32_t>(minutes);
    message_box(dialog, "\"Link again every\" must be a number of minutes from 0 to 1440 (0: never).",
                "Ambrelle Network Setup", MB_OK | MB_ICONWARNING);
    return std::nullopt;
}

// The service group into the settings; false (after saying why) when the port is no port.
bool store_service_settings(Window* dialog) {
    std::string port_text = control_text(dialog, control_service_port);
    char* end = nullptr;
    long port = std::strtol(port_text.c_str(), &end, 10);
    // The port is checked before the first write to server_config, so a refusal leaves all the
    // service settings as they were. "0" and "65536" are both refused.
    if (port_text.empty() || *end != '\0' || port < 1 || port > 65535) {
        message_box(dialog, "The port of the directory service must be a number from 1 to 65535.",
                    "Ambrelle Network Setup", MB_OK | MB_ICONWARNING);
        return false;
    }
    // Blanks around a host name are never part of it.
    std::string host = control_text(dialog, control_service_host);
    size_t first = host.find_first_not_of(" \t");
    // A host of blanks only has no first character to keep and becomes empty. Otherwise the length
    // runs from the first to the last non-blank, both included: for " abc " these are 1 and 3,
    // giving 3 characters.
    host = first == std::string::npos ? "" : host.substr(first, host.find_last_not_of(" \t") - first + 1);
    copy_bounded(server_config.ServiceHost, sizeof server_config.ServiceHost, host);
    server_config.ServicePort = static_cast<uint32_t>(port);
    copy_bounded(server_config.ServiceDomain, sizeof server_config.ServiceDomain,
                 control_text(dialog, control_service_domain));
    copy_bounded(server_config.PublicURLPrefix, sizeof server_config.PublicURLPrefix,
                 control_text(dialog, control_public_url_prefix));
    return true;
}

// Only the service group needs putting back on Cancel, because create_account_from_setup stores it
// before OK. The check boxes, visibility and renewal interval are not written until confirm_setup.
void restore_service_settings() {
    std::strcpy(server_config.ServiceHost, setup_copies.service_host);
    server_config.ServicePort = setup_copies.service_port;
    std::strcpy(server_config.ServiceDomain, setup_copies.service_domain);
    std::strcpy(server_config.PublicURLPrefix, setup_copies.public_url_prefix);
}

void confirm_setup(Window* dialog) {
    std::optional<uint32_t> renew_minutes = typed_renew_minutes(dialog);
    if (!renew_minutes || !store_service_settings(dialog)) return;
    server_config.LinkRenewMinutes = *renew_minutes;
    copy_bounded(server_config.Membername, sizeof server_config.Membername,
                 control_text(dialog, control_setup_membername));
    std::string password = control_text(dialog, control_setup_password);
    if (password != password_placeholder(setup_copies.password)) {
        char hash[16] = "";
        hash_password(password.substr(0, 15).c_str(), hash);
        copy_bounded(server_config.Password, sizeof server_config.Password, hash);
    }
    server_config.CheckinAtStartup = is_control_checked(dialog, control_checkin_at_startup) ? 1 : 0;
    server_config.CheckinAtWSStart = is_control_checked(dialog, control_checkin_at_ws_start) ? 1 : 0;
    server_config.CheckinAtConnect = is_control_checked(dialog, control_checkin_at_connect) ? 1 : 0;
    server_config.CheckoutAtExit = is_control_checked(dialog, control_checkout_at_exit) ? 1 : 0;
    server_config.CheckoutAtWSStop = is_control_checked(dialog, control_checkout_at_ws_stop) ? 1 : 0;
    server_config.ViewLevel = is_control_checked(dialog, control_setup_listed) ? 1 : 2;
    // The member name is also a page of the website: requests must see the new one.
    publish_config();
    if (setup_copies.membername[0] != '\0' && std::strcmp(setup_copies.membername, server_config.Membername) != 0 &&
        is_linked())
        message_box(dialog,
                    "WARNING: You are currently linked under your old member name.\n"
                    "You should link with your new member name now.",
                    "Member Name Changed", MB_OK | MB_ICONWARNING);
    end_dialog(dialog, IDOK);
}

void create_account_from_setup(Window* dialog) {
    // An account is created at the service the dialog names now, even before OK.
    if (!store_service_settings(dialog)) return;
    if (open_new_account_dialog(dialog) != IDOK) return;
    set_control_text(dialog, control_setup_membername, server_config.Membername);
    set_control_text(dialog, control_setup_password, password_placeholder(server_config.Password).c_str());
    // The copy must follow the new hash, since confirm_setup derives the expected stars from it.
    // With no hash before and one of 13 characters now, the edit shows 13 stars; compared with an
    // empty placeholder they would count as a typed password and be hashed.
    std::strcpy(setup_copies.password, server_config.Password);
    setup_copies.account_created = true;
}

intptr_t network_setup_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    switch (message) {
    case WM_INITDIALOG:
        fill_setup(dialog);
        return 1;
    case WM_COMMAND:
        // The low 16 bits of wparam carry the control's identifier; the upper ones hold the
        // notification code and must be masked off.
        switch (static_cast<int>(wparam & 0xFFFF)) {
        case IDOK:
            confirm_setup(dialog);
            return 1;
        case IDCANCEL:
            // An account created meanwhile stays stored, and so does the service it was created at.
            if (!setup_copies.account_created) restore_service_settings();
            end_dialog(dialog, 0);
            return 1;
        case control_setup_new_account:
            create_account_from_setup(dialog);
            return 1;
        default:
            return 1;
        }
    case WM_HELP:
        network_offer_online_help(dialog, 104);
        return 1;
    default:
        return 0;
    }
}

}  // namespace

int open_network_setup(Window* owner) {
    int result = dialog_box(&network_setup_layout, owner, network_setup_proc, nullptr);
    return result == IDOK ? IDOK : 0;
}

// ---- New member account (149) -----------------------------------------------------------------

bool run_firewall_test(Window* owner) {
    const std::string domain = service_domain();
    message_box(owner,
                (domain + " will now be contacted to make sure you\nwill be able to successfully link to the Network.")
                    .c_str(),
                "Create New Member Account", MB_OK | MB_ICONINFORMATION);
    // "port=", up to ten digits of a 32-bit number and the zero byte take 16 characters, well
    // within the buffer.
    char form[32];
    std::snprintf(form, sizeof form, "port=%u", static_cast<unsigned>(server_config.WSPort));
    std::optional<std::string> answer;
    int status = service_request(owner, true, "testserver.html", form,
                                 "Testing to see if your PC is behind a firewall or proxy...", &answer, true);
    // A test that could not be carried out does not forbid the account; the user decides. This
    // branch also guarantees that answer holds a value for the lines below.
    if (status != 200 || !answer)
        return message_box(owner, "Unable to perform firewall or proxy check!\n\nDo you still want to try creating an account?",
                           "Unable to check for firewalls", MB_YESNO | MB_ICONQUESTION) == IDYES;
    // compare looks at no more than the first two characters and accepts shorter answers, so an
    // empty one simply differs. Unlike the words below, "OK" must be in capitals.
    if (answer->compare(0, 2, "OK") == 0) return true;
    std::string text = *answer;
    replace_bars(&text);
    if (starts_with_ignoring_case(text, "ASK"))
        return message_box(owner, answer_text_after(text, 4).c_str(), "Question from Ambrelle",
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    if (starts_with_ignoring_case(text, "BADTELL")) {
        message_box(owner, answer_text_after(text, 8).c_str(), "Message from Ambrelle", MB_OK | MB_ICONQUESTION);
        return false;
    }
    if (starts_with_ignoring_case(text, "GOODTELL")) {
        message_box(owner, answer_text_after(text, 9).c_str(), "Message from Ambrelle", MB_OK | MB_ICONQUESTION);
        return true;
    }
    // An answer that begins with none of the known words, an empty one included, stops the account
    // creation without a message.
    return false;
}

namespace {

void check_membername(Window* dialog) {
    std::string name = control_text(dialog, control_account_membername).substr(0, 20);
    if (!name.empty()) check_member_name(dialog, name);
}

void create_account(Window* dialog) {
    std::string name = control_text(dialog, control_account_membername).substr(0, 20);
    std::string password = control_text(dialog, control_account_password).substr(0, 15);
    std::string response = control_text(dialog, control_account_response).substr(0, 30);
    int challenge = list_selection(dialog, control_account_challenge);
    if (create_member_account(dialog, name, password, challenge, response)) end_dialog(dialog, IDOK);
}

intptr_t new_account_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    switch (message) {
    case WM_INITDIALOG:
        // The questions go in by array order, because create_account sends the selected position
        // as the challenge number. Selecting the first one afterwards gives the list a starting
        // choice.
        for (const char* question : challenge_questions) list_add(dialog, control_account_challenge, question, 0);
        list_select(dialog, control_account_challenge, 0);
        limit_control_text(dialog, control_account_membername, 20);
        limit_control_text(dialog, control_account_password, 15);
        limit_control_text(dialog, control_account_response, 30);
        set_key_filter(dialog, control_account_membername, KeyFilter::member_name);
        set_key_filter(dialog, control_account_password, KeyFilter::no_space);
        return 1;
    case WM_COMMAND:
        switch (static_cast<int>(wparam & 0xFFFF)) {
        case control_account_available:
            check_membername(dialog);
            return 1;
        case IDOK:
            create_account(dialog);
            return 1;
        case IDCANCEL:
            end_dialog(dialog, 0);
            return 1;
        default:
            return 1;
        }
    case WM_HELP:
        network_offer_online_help(dialog, 149);
        return 1;
    default:
        return 0;
    }
}

}  // namespace

bool check_member_name(Window* owner, const std::string& name) {
    const std::string domain = service_domain();
    std::string form = "membername=" + encode_field(name) + "&page=checkmembername.html";
    std::optional<std::string> answer;
    int status = service_request(owner, true, "checkmembername.html", form.c_str(),
                                 ("Creating your account on " + domain + "...").c_str(), &answer, false);
    if (status == 200 && answer) {
        bool available = answer->compare(0, 2, "OK") == 0;
        std::string text = available ? "\"" + name + "\" is available"
                                     : "\"" + name + "\" is not available, please use another member name.";
        message_box(owner, text.c_str(), "Check Member Name", MB_OK | MB_ICONINFORMATION);
        return available;
    }
    message_box(owner, ("Unable to check the member name at " + domain + "\n\nMake sure you are online.").c_str(),
                "Check Member Name", MB_OK | MB_ICONWARNING);
    return false;
}

bool create_member_account(Window* owner, const std::string& name, const std::string& password, int challenge,
                           const std::string& response) {
    if (challenge < 0 || challenge > 7) challenge = 0;
    if (name.empty() || password.empty() || response.empty()) {
        message_box(owner, "Please fill in all the fields", "Create New Account", MB_OK | MB_ICONWARNING);
        return false;
    }
    const std::string domain = service_domain();
    std::string form = "membername=" + encode_field(name) + "&password=" + encode_field(password) +
                       "&challenge=" + std::to_string(challenge) + "&response=" + encode_field(response) +
                       "&page=createmember.html";
    std::optional<std::string> answer;
    int status = service_request(owner, true, "createmember.html", form.c_str(),
                                 ("Creating your account on " + domain + "...").c_str(), &answer, false);
    if (status == 200 && answer && answer->compare(0, 2, "OK") == 0) {
        message_box(owner, ("Your account was created at " + domain).c_str(), "Success!", MB_OK | MB_ICONINFORMATION);
        copy_bounded(server_config.Membername, sizeof server_config.Membername, name);
        char hash[16] = "";
        hash_password(password.c_str(), hash);
        copy_bounded(server_config.Password, sizeof server_config.Password, hash);
        publish_config();
        return true;
    }
    // The service's reason as it came; an empty one would say nothing, so ours stands in for it.
    std::string text = answer && !answer->empty() ? *answer : "Your account could not be created on " + domain + "!";
    message_box(owner, text.c_str(), "Error Creating Account!", MB_OK | MB_ICONWARNING);
    return false;
}

int open_new_account_dialog(Window* owner) {
    // When called from the setup, this test already sees the host typed there, since
    // create_account_from_setup stores the service group first.
    if (!has_directory_service()) {
        report_no_directory_service(owner, "Create New Member Account");
        return 0;
    }
    // The firewall test belongs to a first account only; it runs before the dialog shows, so that a
    // refusal never opens it.
    if (server_config.Membername[0] == '\0' && !run_firewall_test(owner)) return 0;
    int result = dialog_box(&new_account_layout, owner, new_account_proc, nullptr);
    // Any result other than IDOK is turned into 0, so callers need to test for one value only.
    return result == IDOK ? IDOK : 0;
}
