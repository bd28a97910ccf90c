/*
 * Answers the client's requests to link or unlink a member's address, test whether a web server
 * can be reached, check a name and create an account. Linking and unlinking share one path in two
 * stages: a cheap check of the name and of past failures, then the password check and the write.
 * Changes to a member also drop the cached address, so that look-ups follow them. Account creation
 * and the test validate the form before they use up a limit. The test is returned as a deferred
 * job together with a ready answer for when it cannot run.
 */
#include "directory/address_class.h"
#include "directory/firewall_notes.h"
#include "directory/member_password.h"
#include "directory/page_kit.h"
#include "directory/pages.h"
#include "directory/reachability_test.h"

// The keyword lines after the answer of a link or an unlink: the operator's notices and the newest
// version (the NAT note comes before them, from the link itself).
static void append_notices(const DirectoryService& service, std::string* body) {
    const DirectoryConfig& c = service.config;
    if (!c.info.empty()) *body += "INFO " + c.info + "\n";
    if (!c.alert.empty()) *body += "ALERT " + c.alert + "\n";
    if (!c.newest_version.empty()) *body += "VER " + c.newest_version + "\n";
}

static const char too_many_failures[] =
    "Too many failed attempts for this member came from your address.|Please wait a few minutes and try again.";

// The answer line of a link or unlink, then the keyword lines: a note (the NAT note), the notices.
static PageResponse link_reply(const DirectoryService& service, const std::string& line, const std::string& note = {}) {
    PageResponse r = answer(line);
    if (!note.empty()) r.body += note + "\n";
    append_notices(service, &r.body);
    return r;
}

static PageResponse checked_link(DirectoryService& service, const PageRequest& request, const FormFields& form,
                                 bool link);

// Refuses what needs no password check, then hands the rest to slowed_if_failing as a job. The
// name is validated here because checked_link dereferences it without looking again.
static PageResponse link_page(DirectoryService& service, const PageRequest& request, const FormFields& form,
                              bool link) {
    const std::string* name = form_value(form, "membername");
    if (!name || !is_valid_member_name(*name)) {
        service.metrics.add(Counter::refused_bad_request);
        return link_reply(service, "Member names are 1 to 20 letters, digits or underscores.|Check your member name in "
                                   "the network setup.");
    }
    // Asked before the password is looked at: once the failures for this member and source are
    // used up, the right password is refused as well.
    if (service.failed_links.exhausted(attempt_key(member_key(*name), request.source), directory_now())) {
        service.metrics.add(Counter::limited_failed_attempts);
        return link_reply(service, too_many_failures);
    }
    // The job holds copies of the request and the form, so it does not depend on the caller's
    // objects when it runs. The service is held by reference and must outlive it.
    return slowed_if_failing(service, request.source, link_reply(service, too_many_failures),
                             [&service, request, form, link] { return checked_link(service, request, form, link); });
}

// Checks the password, then deletes or writes the registration. A refusal before the write leaves
// the registration as it was, and each way out adds to one counter.
static PageResponse checked_link(DirectoryService& service, const PageRequest& request, const FormFields& form,
                                 bool link) {
    int64_t now = directory_now();
    auto reply = [&](const std::string& line, const std::string& note = {}) { return link_reply(service, line, note); };
    const std::string* name = form_value(form, "membername");
    const std::string* hash = form_value(form, "password");
    Lease lease(service);
    std::string stored_name;
    // A form without a password takes the path of a wrong one, so it counts as a failed attempt
    // too.
    MemberCheck check = hash ? check_member_hash(service, lease, member_key(*name), *hash, &stored_name)
                             : MemberCheck::unknown_or_wrong;
    switch (check) {
    case MemberCheck::ok: break;
    case MemberCheck::unknown_or_wrong:
        service.metrics.add(Counter::refused_wrong_password);
        record_failure(service, member_key(*name), request.source, now);
        return reply("Unknown member name or wrong password.|Check both in the network setup.");
    case MemberCheck::disabled:
        service.metrics.add(Counter::refused_disabled);
        return reply("This account has been disabled by the operator of " + service.config.domain + ".");
    // No failure is recorded here: an outage must not use up the member's attempts.
    case MemberCheck::failed:
        service.metrics.add(Counter::refused_unavailable);
        return reply(unavailable_text);
    }
    std::string key = member_key(*name);
    // Forgotten before the write as well as after it, so that a look-up during the write does not
    // get the older entry.
    service.addresses.forget(key);
    if (!link) {
        // Deleting a registration that is not there succeeds too, so a repeated unlink answers OK.
        if (!lease.run(Query::delete_registration, {db_text(key)}, nullptr)) {
            service.metrics.add(Counter::refused_unavailable);
            return reply(unavailable_text);
        }
        service.addresses.forget(key);
        service.metrics.add(Counter::unlinks);
        return reply("OK");
    }
    int port = 0;
    // Only a link needs a port, so it is read after the unlink has returned.
    if (!parse_port(form_value(form, "port"), &port)) {
        service.metrics.add(Counter::refused_bad_request);
        return reply("The port number of your web server is not valid.");
    }
    const std::string* view = form_value(form, "viewlevel");
    // Anything but exactly "2", a missing field included, becomes 1, the level that the
    // list_directory query shows.
    int view_level = view && *view == "2" ? 2 : 1;
    const std::string* version = form_value(form, "version");
    std::string version_text = version && version->size() <= 10 ? *version : "";
    for (char& c : version_text)
        if (!((c >= '0' && c <= '9') || c == '.')) c = '?';
    // The address stored is the one the request came from; the "ip" field only feeds the note
    // below. The upsert replaces an older registration, so linking again also renews it.
    if (!lease.run(Query::upsert_registration,
                   {db_text(key), db_text(format_ipv4(request.source)), db_integer(port), db_integer(view_level),
                    db_text(version_text), db_integer(now)},
                   nullptr)) {
        service.metrics.add(Counter::refused_unavailable);
        return reply(unavailable_text);
    }
    service.metrics.add(Counter::links);
    service.addresses.forget(key);  // a look-up may have run between the first forget and the write
    const std::string* claimed = form_value(form, "ip");
    return reply("OK", firewall_note(service.config.domain, request.source, claimed ? *claimed : "", port));
}

static Counter test_counter(Reachability reached) {
    switch (reached) {
    case Reachability::web_server: return Counter::test_web_server;
    case Reachability::other_program: return Counter::test_other_program;
    case Reachability::refused: return Counter::test_refused;
    case Reachability::timed_out: return Counter::test_timed_out;
    case Reachability::failed: return Counter::test_failed;
    }
    return Counter::test_failed;
}

PageResponse test_server_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    int port = 0;
    if (!parse_port(form_value(form, "port"), &port)) return answer("BADTELL The port number of your web server is not valid.");
    // Asked after the port check, so a bad form does not use up one of the tests allowed.
    if (!service.tests.allow(request.source, directory_now())) {
        service.metrics.add(Counter::limited_tests);
        return answer("ASK Too many tests came from your address in the last minutes, so this one was "
                      "skipped.|Do you want to create your account anyway?");
    }
    // The connect-back waits on the member's network for up to connect_timeout_ms: it runs off the
    // request threads, and this answer stands when too many tests are running already.
    PageResponse busy = answer("ASK The test could not be run right now, as too many tests are running.|Do you "
                               "want to create your account anyway?");
    const std::string* claimed = form_value(form, "ip");
    busy.busy_counter = Counter::test_busy;
    // The job can run after this function has returned, so it captures copies of what it needs.
    // Only the metrics are held by reference and must outlive it.
    busy.deferred = [&metrics = service.metrics, domain = service.config.domain, source = request.source,
                     claimed = claimed ? *claimed : "", port, wait = service.config.connect_timeout_ms] {
        Reachability reached = test_reachability(source, static_cast<uint16_t>(port), wait);
        metrics.add(test_counter(reached));
        return answer(firewall_test_answer(domain, source, claimed, port, reached));
    };
    return busy;
}

static PageResponse check_name_page(DirectoryService& service, const FormFields& form) {
    const std::string* name = form_value(form, "membername");
    if (!name || !is_valid_member_name(*name))
        return answer("INVALID Member names are 1 to 20 letters, digits or underscores.");
    // Answered as taken without asking the database, since create_member_page refuses the name as
    // well.
    if (is_reserved_member_name(*name)) return answer("TAKEN");
    Lease lease(service);
    std::vector<DbRow> rows;
    if (!lease.run(Query::member_exists, {db_text(member_key(*name))}, &rows)) return answer("UNAVAILABLE");
    // "OK" holds for this moment only: the insert decides when two clients want the same name.
    return answer(rows.empty() ? "OK" : "TAKEN");
}

// Checks the fields first and the creation limit after them, so a rejected form does not count
// against the address. The hashing comes before the lease, which is therefore not held meanwhile.
PageResponse create_member_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    const std::string* name = form_value(form, "membername");
    const std::string* password = form_value(form, "password");
    const std::string* challenge = form_value(form, "challenge");
    const std::string* response = form_value(form, "response");
    if (!name || !is_valid_member_name(*name))
        return answer("The member name must be 1 to 20 letters, digits or underscores.");
    if (is_reserved_member_name(*name))
        return answer("The member name \"" + *name + "\" is the name of a page of the directory. Please choose another one.");
    if (!is_plain_text(password, 15)) return answer("The password must be 1 to 15 characters long.");
    if (!challenge || challenge->size() != 1 || (*challenge)[0] < '0' || (*challenge)[0] > '7')
        return answer("Please choose one of the challenge questions.");
    if (!is_plain_text(response, 30)) return answer("The answer to the challenge must be 1 to 30 characters long.");
    if (!service.creations.allow(request.source, directory_now())) {
        service.metrics.add(Counter::limited_creations);
        return answer("Too many accounts were created from your address. Please try again later.");
    }
    std::string account_salt = new_account_salt();
    std::string table = build_password_table(service.key, account_salt, password->c_str());
    // An empty hash means that the hashing failed; nothing has been stored yet.
    std::string answer_hash = hash_challenge_answer(*response);
    if (answer_hash.empty()) return answer("Your account could not be created right now. Please try again later.");
    Lease lease(service);
    int64_t created = 0;
    // The insert does nothing when the name_key exists, and `created` is then 0. That is how a
    // taken name shows, also one that differs only in letter case.
    if (!lease.run(Query::insert_member,
                   {db_text(member_key(*name)), db_text(*name), db_blob(account_salt), db_blob(table),
                    db_integer((*challenge)[0] - '0'), db_text(answer_hash), db_integer(directory_now())},
                   nullptr, &created))
        return answer("Your account could not be created right now. Please try again later.");
    // A look-up made before the creation may have cached that there is no such member.
    service.addresses.forget(member_key(*name));
    if (created == 0) return answer("The member name \"" + *name + "\" is already taken. Please choose another one.");
    service.metrics.add(Counter::accounts_created);
    return answer("OK Your account was created.");
}

PageResponse register_ip(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    return link_page(service, request, form, true);
}

PageResponse unregister_ip(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    return link_page(service, request, form, false);
}

PageResponse check_member_name(DirectoryService& service, const PageRequest&, const FormFields& form) {
    return check_name_page(service, form);
}

PageResponse version(DirectoryService& service, const PageRequest&, const FormFields&) {
    return answer("OK " + service.config.newest_version);
}
