/*
 * Serves the member account page: it shows four forms and carries out the sign-in, password
 * change, description change or password recovery that one of them posts. A request first passes
 * manage_account_page, which may move it to HTTPS, answers anything but a POST with blank forms,
 * and turns away a member and address pair with too many failures. The rest runs through
 * slowed_if_failing, which is handed checked_account_page as a deferred call. There the member
 * proves ownership by password or challenge answer before anything is stored, and a wrong proof is
 * recorded in the failure counts that the first step reads.
 */
#include "directory/member_password.h"
#include "directory/member_text.h"
#include "directory/page_kit.h"
#include "directory/pages.h"

// The lengths match the Membername and Password fields of ServerConfig less their terminators (21
// - 1 and 16 - 1). They only guide the browser; the posted values are checked again on arrival.
static std::string sign_in_fields() {
    return "<label>Member name <input name=\"membername\" maxlength=\"20\"></label>\n"
           "<label>Password <input name=\"password\" type=\"password\" maxlength=\"15\"></label>\n";
}

// The message is escaped here, so callers pass plain text, not HTML. An empty one leaves the
// paragraph out.
static std::string account_forms(const std::string& message) {
    std::string content;
    if (!message.empty()) content += "<p><b>" + html_escape(message) + "</b></p>\n";
    // The hidden action values must stay in step with the comparisons in checked_account_page.
    // "signin" is not compared there: it is what remains when no other action matches. The limits
    // of 200, 30 and 15 characters likewise repeat the ones checked there.
    content +=
        "<h2>Sign in</h2>\n<form method=\"post\" action=\"/manageaccount.html\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"signin\">\n" + sign_in_fields() +
        "<button>Sign in</button>\n</form>\n"
        "<h2>Change the password</h2>\n<form method=\"post\" action=\"/manageaccount.html\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"password\">\n" + sign_in_fields() +
        "<label>New password <input name=\"newpassword\" type=\"password\" maxlength=\"15\"></label>\n"
        "<button>Change</button>\n</form>\n"
        "<h2>Describe your website</h2>\n<form method=\"post\" action=\"/manageaccount.html\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"describe\">\n" + sign_in_fields() +
        "<label>Description <input name=\"description\" maxlength=\"200\" size=\"60\"></label>\n"
        "<button>Save</button>\n</form>\n"
        "<h2>Lost your password?</h2>\n<form method=\"post\" action=\"/manageaccount.html\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"recover\">\n"
        "<label>Member name <input name=\"membername\" maxlength=\"20\"></label>\n"
        "<label>Answer to your challenge question <input name=\"response\" maxlength=\"30\"></label>\n"
        "<label>New password <input name=\"newpassword\" type=\"password\" maxlength=\"15\"></label>\n"
        "<button>Set the new password</button>\n</form>\n"
        "<p>A new password must also be entered in Ambrelle's network setup.</p>";
    return content;
}

static PageResponse checked_account_page(DirectoryService& service, const PageRequest& request, const FormFields& form);

// The host name a browser reached the service by: the public prefix's when the operator set one,
// else the request's own Host without its port; "" when neither names a plain host.
static std::string browser_host(const DirectoryService& service, const PageRequest& request) {
    std::string host = request.host;
    const std::string& prefix = service.config.public_url_prefix;
    if (size_t start = prefix.find("://"); start != std::string::npos) {
        host = prefix.substr(start + 3);
        host = host.substr(0, host.find('/'));
    }
    host = host.substr(0, host.find(':'));
    // The result is put into a Location header, so one character outside letters, digits, "-" and
    // "." rejects the whole name.
    bool plain = !host.empty() && host.size() <= 253;
    for (char c : host) plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                          c == '-' || c == '.');
    return plain ? host : "";
}

PageResponse manage_account_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    const char title[] = "Manage your account";
    // With HTTPS at hand, the page where a member types the password is never served plainly.
    if (service.tls_port != 0 && !request.secure) {
        std::string host = browser_host(service, request);
        if (!host.empty()) {
            // 308 makes the browser repeat the POST with its body at the new address; after a 301
            // it may switch to GET, which would lose the form.
            PageResponse moved = html_page(request.method == "POST" ? 308 : 301, title,
                                           "<p>This page is served over HTTPS.</p>");
            moved.location = "https://" + host + ":" + std::to_string(service.tls_port) + "/manageaccount.html";
            return moved;
        }
    }
    if (request.method != "POST") return html_page(200, title, account_forms(""));
    int64_t now = directory_now();
    const std::string* action = form_value(form, "action");
    const std::string* name = form_value(form, "membername");
    if (!action || !name || !is_valid_member_name(*name))
        return html_page(400, title, account_forms("Please enter your member name."));
    // The count belongs to the member and the address together, so failures from one address do
    // not lock the member out elsewhere. Testing it here spares a refused request all database
    // work.
    if (service.failed_links.exhausted(attempt_key(member_key(*name), request.source), now)) {
        service.metrics.add(Counter::limited_failed_attempts);
        return html_page(429, title, account_forms("Too many failed attempts for this member came from your address. "
                                                   "Please wait a few minutes and try again."));
    }
    PageResponse busy = html_page(429, title, account_forms("Too many failed attempts came from your address. Please "
                                                            "wait a few minutes and try again."));
    // The lambda holds its own copies of the request and the form and does not depend on the
    // caller's objects; the service is held by reference and must outlive it.
    return slowed_if_failing(service, request.source, std::move(busy),
                             [&service, request, form] { return checked_account_page(service, request, form); });
}

// Requires a form with both an action and a valid member name: the two pointers are dereferenced
// unchecked because manage_account_page has tested them.
static PageResponse checked_account_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    const char title[] = "Manage your account";
    int64_t now = directory_now();
    const std::string* action = form_value(form, "action");
    const std::string* name = form_value(form, "membername");
    std::string key = member_key(*name);
    // A new tag table costs 20 ms and a recovery's answer check as much again: both are counted
    // against the address and against the account before the work, so that neither one client nor
    // many clients on one account can turn them into load.
    auto change_allowed = [&] {
        // The address is asked first, and a refusal there skips the second call, so a client over
        // its own limit uses up none of the account's allowance.
        bool allowed = service.account_changes.allow(RateLimiter::address_key(request.source), now) &&
                       service.account_changes.allow("member:" + key, now);
        if (!allowed) service.metrics.add(Counter::limited_changes);
        return allowed;
    };
    const char too_many_changes[] = "Too many password changes came for this account or from your address. Please "
                                    "try again later.";
    // A recovery is charged here, before its answer is known, so a wrong answer also uses up a
    // change. The "password" action is charged only once the old password has proved right.
    if (*action == "recover" && !change_allowed()) return html_page(429, title, account_forms(too_many_changes));
    Lease lease(service);
    const std::string* new_password = form_value(form, "newpassword");
    // Call this only after the answer or the old password has been accepted; it does not check
    // ownership itself. Salt and table go into one query because the table matches only the salt
    // it was built from.
    auto store_password = [&](const std::string& done) {
        if (!is_plain_text(new_password, 15))
            return html_page(400, title, account_forms("The new password must be 1 to 15 characters long."));
        std::string account_salt = new_account_salt();
        std::string table = build_password_table(service.key, account_salt, new_password->c_str());
        if (!lease.run(Query::set_member_password, {db_text(key), db_blob(account_salt), db_blob(table)}, nullptr))
            return html_page(503, title, account_forms("The directory is not available right now."));
        return html_page(200, title, account_forms(done));
    };
    if (*action == "recover") {
        std::vector<DbRow> rows;
        if (!lease.run(Query::member_account, {db_text(key)}, &rows))
            return html_page(503, title, account_forms("The directory is not available right now."));
        const std::string* response = form_value(form, "response");
        // The empty test must come first, since rows[0] does not exist for an unknown member.
        // Unknown names and wrong answers are recorded and answered alike.
        if (rows.empty() || !is_plain_text(response, 30) || !challenge_answer_matches(*response, rows[0][2].as_bytes())) {
            record_failure(service, key, request.source, now);
            return html_page(403, title, account_forms("Unknown member name or wrong answer."));
        }
        return store_password("Your new password is set. Enter it in Ambrelle's network setup too.");
    }
    std::string stored_name;
    const std::string* password = form_value(form, "password");
    MemberCheck check = is_plain_text(password, 15) ? check_member_password(service, lease, key, *password, &stored_name)
                                                    : MemberCheck::unknown_or_wrong;
    // Handled before the wrong-password case so that a database failure is not recorded as the
    // member's failed attempt. A disabled account passes both tests and carries on.
    if (check == MemberCheck::failed)
        return html_page(503, title, account_forms("The directory is not available right now."));
    if (check == MemberCheck::unknown_or_wrong) {
        record_failure(service, key, request.source, now);
        return html_page(403, title, account_forms("Unknown member name or wrong password."));
    }
    if (*action == "password") {
        if (!change_allowed()) return html_page(429, title, account_forms(too_many_changes));
        return store_password("Your password was changed. Enter it in Ambrelle's network setup too.");
    }
    if (*action == "describe") {
        const std::string* description = form_value(form, "description");
        std::string text = description ? *description : "";
        if (!is_member_text(text, 200))
            return html_page(400, title, account_forms("The description must be at most 200 characters of text on "
                                                       "one line, without controls of the writing direction."));
        if (!lease.run(Query::set_member_description, {db_text(key), db_text(text)}, nullptr))
            return html_page(503, title, account_forms("The directory is not available right now."));
        return html_page(200, title, account_forms("Your description was saved."));
    }
    std::vector<DbRow> rows;
    // The first query only confirms that the account still exists, so no row there gives the 503.
    // After the second, no row is a normal result: the member is not linked.
    if (!lease.run(Query::member_account, {db_text(key)}, &rows) || rows.empty() ||
        !lease.run(Query::find_public_address, {db_text(key), db_integer(oldest_valid_renewal(service, now))}, &rows))
        return html_page(503, title, account_forms("The directory is not available right now."));
    std::string state;
    if (check == MemberCheck::disabled)
        state = "Your account is disabled by the operator.";
    else if (!rows.empty() && !rows[0][2].is_null())
        state = "You are linked: your public address leads to " + rows[0][2].as_bytes() + ", port " +
                std::to_string(rows[0][3].as_integer()) + ".";
    else
        state = "You are not linked right now.";
    // The state text may contain an address read from the database, so it is escaped here, where
    // it enters the page.
    return html_page(200, title,
                     "<p>Signed in as " + html_escape(stored_name) + ". " + html_escape(state) + "</p>\n" +
                         "<p>Your public address: " + html_escape(public_prefix(service) + stored_name) + "</p>\n" +
                         account_forms(""));
}

