#include "directory/directory_service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "directory/address_class.h"
#include "directory/firewall_notes.h"
#include "directory/form_fields.h"
#include "directory/member_text.h"
#include "directory/reachability_test.h"
#include "platform/ascii_case.h"

// ---- Small helpers

bool is_valid_member_name(const std::string& name) {
    if (name.empty() || name.size() > 20) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string member_key(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = ascii_lower(c);
    return key;
}

int64_t directory_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

static bool parse_port(const std::string* text, int* port) {
    if (!text || text->empty() || text->size() > 5) return false;
    int value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

// A typed text of 1 to `most` bytes without control characters (passwords, answers, descriptions).
static bool is_plain_text(const std::string* text, size_t most) {
    if (!text || text->empty() || text->size() > most) return false;
    for (unsigned char c : *text)
        if (c < 32 || c == 127) return false;
    return true;
}

static std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

static PageResponse answer(std::string line) {
    PageResponse r;
    r.body = std::move(line) + "\n";
    return r;
}

static PageResponse html_page(int status, const std::string& title, const std::string& content) {
    PageResponse r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
             "</title>\n<style>body{font-family:sans-serif;max-width:42em;margin:1em auto;padding:0 1em}"
             "label{display:block;margin:.3em 0}form{margin-bottom:1.5em}</style></head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n" + content + "\n</body></html>\n";
    return r;
}

static const char unavailable_text[] = "The directory is not available right now.|Please try again in a few minutes.";

static void log_database_error(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "ambrelle-directory: database: %s: %s\n", what.c_str(), error.c_str());
}

// One database connection for the length of a request.
struct Lease {
    explicit Lease(DirectoryService& s) : service(s) { connection = s.pool.take(&error); }
    ~Lease() { service.pool.give_back(std::move(connection), healthy); }
    bool run(Query q, const std::vector<DbValue>& params, std::vector<DbRow>* rows, int64_t* changed = nullptr) {
        if (!connection) {
            service.metrics.add(Counter::database_errors);
            log_database_error("connect", error);
            healthy = false;
            return false;
        }
        auto started = std::chrono::steady_clock::now();
        bool ok = connection->run(q, params, rows, changed, &error);
        service.metrics.add_database_time(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
        if (ok) return true;
        service.metrics.add(Counter::database_errors);
        log_database_error("query " + std::to_string(static_cast<int>(q)), error);
        healthy = false;
        return false;
    }
    DirectoryService& service;
    std::unique_ptr<DbConnection> connection;
    std::string error;
    bool healthy = true;
};

static int64_t oldest_valid_renewal(const DirectoryService& service, int64_t now) {
    return now - service.config.expiry_seconds;
}

// ---- Passwords

enum class MemberCheck { ok, unknown_or_wrong, disabled, failed };

// Checks a received crypt hash against the member's tag table. *name receives the stored name.
static MemberCheck check_member_hash(DirectoryService& service, Lease& lease, const std::string& key,
                                     const std::string& hash, std::string* name) {
    int index = hash_salt_index(hash);
    if (index < 0) return MemberCheck::unknown_or_wrong;
    std::vector<DbRow> rows;
    if (!lease.run(Query::member_password_tag,
                   {db_text(key), db_integer(static_cast<int64_t>(index) * password_tag_bytes + 1)}, &rows))
        return MemberCheck::failed;
    if (rows.empty()) return MemberCheck::unknown_or_wrong;
    const DbRow& row = rows[0];
    if (!tag_matches(service.key, row[1].as_bytes(), hash, row[2].as_bytes())) return MemberCheck::unknown_or_wrong;
    *name = row[0].as_bytes();
    return row[3].as_integer() != 0 ? MemberCheck::disabled : MemberCheck::ok;
}

// The same for a typed password (the account pages): its hash at a random salt index.
static MemberCheck check_member_password(DirectoryService& service, Lease& lease, const std::string& key,
                                         const std::string& password, std::string* name) {
    return check_member_hash(service, lease, key, password_hash_at(password.c_str(), random_salt_index()), name);
}

// ---- The client's pages

// The keyword lines after the answer of a link or an unlink: the operator's notices and the newest
// version (the NAT note comes before them, from the link itself).
static void append_notices(const DirectoryService& service, std::string* body) {
    const DirectoryConfig& c = service.config;
    if (!c.info.empty()) *body += "INFO " + c.info + "\n";
    if (!c.alert.empty()) *body += "ALERT " + c.alert + "\n";
    if (!c.newest_version.empty()) *body += "VER " + c.newest_version + "\n";
}

// Failed password checks are counted per member and source address: guesses at one member from one
// address lock out that pair and nobody else, such as another member behind the same router. An
// address that fails often, on any members, is slowed down instead of refused: its answers come
// after failure_delay_ms, those to right passwords too.
static std::string attempt_key(const std::string& key, uint32_t source) {
    return key + "|" + RateLimiter::address_key(source);
}

static void record_failure(DirectoryService& service, const std::string& key, uint32_t source, int64_t now) {
    service.failed_links.record(attempt_key(key, source), now);
    service.failing_sources.record(source, now);
}

// The answer `make` gives, at once, or after the delay for a source that fails often; `busy` is the
// answer when too many delayed answers are waiting already.
static PageResponse slowed_if_failing(DirectoryService& service, uint32_t source, PageResponse busy,
                                      std::function<PageResponse()> make) {
    if (!service.failing_sources.exhausted(source, directory_now())) return make();
    busy.deferred = [make = std::move(make), delay = service.config.failure_delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return make();
    };
    return busy;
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

static PageResponse link_page(DirectoryService& service, const PageRequest& request, const FormFields& form,
                              bool link) {
    const std::string* name = form_value(form, "membername");
    if (!name || !is_valid_member_name(*name)) {
        service.metrics.add(Counter::refused_bad_request);
        return link_reply(service, "Member names are 1 to 20 letters, digits or underscores.|Check your member name in "
                                   "the network setup.");
    }
    if (service.failed_links.exhausted(attempt_key(member_key(*name), request.source), directory_now())) {
        service.metrics.add(Counter::limited_failed_attempts);
        return link_reply(service, too_many_failures);
    }
    return slowed_if_failing(service, request.source, link_reply(service, too_many_failures),
                             [&service, request, form, link] { return checked_link(service, request, form, link); });
}

static PageResponse checked_link(DirectoryService& service, const PageRequest& request, const FormFields& form,
                                 bool link) {
    int64_t now = directory_now();
    auto reply = [&](const std::string& line, const std::string& note = {}) { return link_reply(service, line, note); };
    const std::string* name = form_value(form, "membername");
    const std::string* hash = form_value(form, "password");
    Lease lease(service);
    std::string stored_name;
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
    case MemberCheck::failed:
        service.metrics.add(Counter::refused_unavailable);
        return reply(unavailable_text);
    }
    std::string key = member_key(*name);
    service.addresses.forget(key);
    if (!link) {
        if (!lease.run(Query::delete_registration, {db_text(key)}, nullptr)) {
            service.metrics.add(Counter::refused_unavailable);
            return reply(unavailable_text);
        }
        service.addresses.forget(key);
        service.metrics.add(Counter::unlinks);
        return reply("OK");
    }
    int port = 0;
    if (!parse_port(form_value(form, "port"), &port)) {
        service.metrics.add(Counter::refused_bad_request);
        return reply("The port number of your web server is not valid.");
    }
    const std::string* view = form_value(form, "viewlevel");
    int view_level = view && *view == "2" ? 2 : 1;
    const std::string* version = form_value(form, "version");
    std::string version_text = version && version->size() <= 10 ? *version : "";
    for (char& c : version_text)
        if (!((c >= '0' && c <= '9') || c == '.')) c = '?';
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

static PageResponse test_server_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    int port = 0;
    if (!parse_port(form_value(form, "port"), &port)) return answer("BADTELL The port number of your web server is not valid.");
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
    if (is_reserved_member_name(*name)) return answer("TAKEN");
    Lease lease(service);
    std::vector<DbRow> rows;
    if (!lease.run(Query::member_exists, {db_text(member_key(*name))}, &rows)) return answer("UNAVAILABLE");
    return answer(rows.empty() ? "OK" : "TAKEN");
}

static PageResponse create_member_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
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
    std::string answer_hash = hash_challenge_answer(*response);
    if (answer_hash.empty()) return answer("Your account could not be created right now. Please try again later.");
    Lease lease(service);
    int64_t created = 0;
    if (!lease.run(Query::insert_member,
                   {db_text(member_key(*name)), db_text(*name), db_blob(account_salt), db_blob(table),
                    db_integer((*challenge)[0] - '0'), db_text(answer_hash), db_integer(directory_now())},
                   nullptr, &created))
        return answer("Your account could not be created right now. Please try again later.");
    service.addresses.forget(member_key(*name));
    if (created == 0) return answer("The member name \"" + *name + "\" is already taken. Please choose another one.");
    service.metrics.add(Counter::accounts_created);
    return answer("OK Your account was created.");
}

// ---- The public address and the web pages

static std::string percent_encoded_path(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("-._~/!$'()*,;:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

static bool look_up_address(DirectoryService& service, const std::string& key, CachedAddress* out) {
    if (service.addresses.find(key, out)) return true;
    Lease lease(service);
    std::vector<DbRow> rows;
    // Unexpired or not, the registration is kept in the cache with its time, and the expiry is
    // applied when it is served.
    if (!lease.run(Query::find_public_address, {db_text(key), db_integer(0)}, &rows)) return false;
    *out = CachedAddress{};
    if (!rows.empty()) {
        const DbRow& row = rows[0];
        out->member = true;
        out->name = row[0].as_bytes();
        out->disabled = row[1].as_integer() != 0;
        out->linked = !row[2].is_null();
        out->address = row[2].as_bytes();
        out->port = row[3].as_integer();
        out->renewed_at = row[4].as_integer();
    }
    service.addresses.store(key, *out);
    return true;
}

// "/name" and "/name/rest": 302 to the member's computer while linked.
static PageResponse public_address_page(DirectoryService& service, const std::string& name, const std::string& rest) {
    CachedAddress found;
    if (!look_up_address(service, member_key(name), &found))
        return html_page(503, "Not available", "<p>The directory is not available right now. Please try again in a "
                                               "few minutes.</p>");
    if (!found.member)
        return html_page(404, "No such member",
                         "<p>There is no member called " + html_escape(name) + " at " +
                             html_escape(service.config.domain) + ".</p>\n<p><a href=\"/\">Members online now</a></p>");
    bool online = found.linked && !found.disabled &&
                  found.renewed_at >= oldest_valid_renewal(service, directory_now());
    if (!online)
        return html_page(200, found.name + "'s website is offline",
                         "<p>The website of " + html_escape(found.name) +
                             " is not online right now. Please try again later.</p>\n"
                             "<p><a href=\"/\">Members online now</a></p>");
    PageResponse r;
    service.metrics.add(Counter::redirects);
    r.status = 302;
    r.content_type = "text/html; charset=utf-8";
    r.location = "http://" + found.address + ":" + std::to_string(found.port) + "/" + percent_encoded_path(rest);
    r.body = "<a href=\"" + html_escape(r.location) + "\">" + html_escape(r.location) + "</a>\n";
    return r;
}

static PageResponse member_directory_page(DirectoryService& service) {
    Lease lease(service);
    std::vector<DbRow> rows;
    if (!lease.run(Query::list_directory, {db_integer(oldest_valid_renewal(service, directory_now()))}, &rows))
        return html_page(503, "Not available", "<p>The directory is not available right now.</p>");
    std::string list;
    for (const DbRow& row : rows) {
        std::string name = html_escape(row[0].as_bytes());
        list += "<li><a href=\"/" + name + "\">" + name + "</a>";
        if (!row[1].as_bytes().empty()) list += " &mdash; " + html_escape(row[1].as_bytes());
        list += "</li>\n";
    }
    std::string content = rows.empty() ? "<p>No listed member is online right now.</p>"
                                       : "<ul>\n" + list + "</ul>";
    content += "\n<p><a href=\"/manageaccount.html\">Manage your account</a> &middot; "
               "<a href=\"/download.html\">Download Ambrelle</a></p>";
    return html_page(200, "Members online at " + service.config.domain, content);
}

static PageResponse download_page(const DirectoryService& service) {
    const DirectoryConfig& c = service.config;
    std::string content = "<p>The newest version of Ambrelle is " + html_escape(c.newest_version) + ".</p>\n";
    if (!c.download_url.empty())
        content += "<p><a href=\"" + html_escape(c.download_url) + "\">Download it here</a>.</p>";
    else
        content += "<p>Ask the operator of " + html_escape(c.domain) + " where to get it.</p>";
    return html_page(200, "Download Ambrelle", content);
}

static std::string public_prefix(const DirectoryService& service) {
    return service.config.public_url_prefix.empty() ? "/" : service.config.public_url_prefix;
}

static PageResponse html_tools_page(const DirectoryService& service) {
    std::string prefix = html_escape(public_prefix(service));
    return html_page(200, "HTML tools",
                     "<p>Your website's public address is " + prefix +
                         "<i>membername</i>. To link to it from another page, use:</p>\n"
                         "<pre>&lt;a href=\"" + prefix + "<i>membername</i>\"&gt;My website&lt;/a&gt;</pre>\n"
                         "<p>The address leads to your computer while Ambrelle is linked, and to a short "
                         "\"offline\" page while it is not.</p>");
}

// The help pages are whatever the help folder holds, by plain file names only: a topic of letters,
// digits, "_", "-" and "." that does not start with "." can never leave the folder.
static PageResponse help_page(const DirectoryService& service, const std::string& topic) {
    namespace fs = std::filesystem;
    std::string file = topic.empty() ? "index.html" : topic;
    bool plain = file.size() <= 100 && file[0] != '.';
    for (char c : file)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.');
    std::error_code error;
    fs::path path = fs::path(service.config.help_dir) / file;
    // The program asks for a topic by its name alone ("serverhelp/options"); the file is its page.
    if (plain && !fs::is_regular_file(path, error) && file.find('.') == std::string::npos) {
        file += ".html";
        path += ".html";
    }
    if (plain && fs::is_regular_file(path, error) && fs::file_size(path, error) <= 1 << 20) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (in || in.eof()) {
            PageResponse r;
            r.content_type = file.ends_with(".png")   ? "image/png"
                             : file.ends_with(".css") ? "text/css"
                                                      : "text/html; charset=utf-8";
            r.body = content.str();
            return r;
        }
    }
    if (topic.empty()) {
        std::string list;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(service.config.help_dir, error))
            if (entry.is_regular_file() && entry.path().extension() == ".html")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names)
            list += "<li><a href=\"/serverhelp/" + html_escape(n) + "\">" + html_escape(n) + "</a></li>\n";
        return html_page(200, "Ambrelle help", names.empty() ? "<p>No help pages here yet.</p>" : "<ul>\n" + list + "</ul>");
    }
    return html_page(404, "No such help page", "<p>There is no help page of that name.</p>\n"
                                                "<p><a href=\"/serverhelp/\">All help pages</a></p>");
}

// ---- Account pages

static std::string sign_in_fields() {
    return "<label>Member name <input name=\"membername\" maxlength=\"20\"></label>\n"
           "<label>Password <input name=\"password\" type=\"password\" maxlength=\"15\"></label>\n";
}

static std::string account_forms(const std::string& message) {
    std::string content;
    if (!message.empty()) content += "<p><b>" + html_escape(message) + "</b></p>\n";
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
    bool plain = !host.empty() && host.size() <= 253;
    for (char c : host) plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                          c == '-' || c == '.');
    return plain ? host : "";
}

static PageResponse manage_account_page(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    const char title[] = "Manage your account";
    // With HTTPS at hand, the page where a member types the password is never served plainly.
    if (service.tls_port != 0 && !request.secure) {
        std::string host = browser_host(service, request);
        if (!host.empty()) {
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
    if (service.failed_links.exhausted(attempt_key(member_key(*name), request.source), now)) {
        service.metrics.add(Counter::limited_failed_attempts);
        return html_page(429, title, account_forms("Too many failed attempts for this member came from your address. "
                                                   "Please wait a few minutes and try again."));
    }
    PageResponse busy = html_page(429, title, account_forms("Too many failed attempts came from your address. Please "
                                                            "wait a few minutes and try again."));
    return slowed_if_failing(service, request.source, std::move(busy),
                             [&service, request, form] { return checked_account_page(service, request, form); });
}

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
        bool allowed = service.account_changes.allow(RateLimiter::address_key(request.source), now) &&
                       service.account_changes.allow("member:" + key, now);
        if (!allowed) service.metrics.add(Counter::limited_changes);
        return allowed;
    };
    const char too_many_changes[] = "Too many password changes came for this account or from your address. Please "
                                    "try again later.";
    if (*action == "recover" && !change_allowed()) return html_page(429, title, account_forms(too_many_changes));
    Lease lease(service);
    const std::string* new_password = form_value(form, "newpassword");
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
    return html_page(200, title,
                     "<p>Signed in as " + html_escape(stored_name) + ". " + html_escape(state) + "</p>\n" +
                         "<p>Your public address: " + html_escape(public_prefix(service) + stored_name) + "</p>\n" +
                         account_forms(""));
}

// ---- Dispatch

// The page handlers as the table calls them: every one sees the service, the request and its form.
static PageResponse register_ip(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    return link_page(service, request, form, true);
}
static PageResponse unregister_ip(DirectoryService& service, const PageRequest& request, const FormFields& form) {
    return link_page(service, request, form, false);
}
static PageResponse check_member_name(DirectoryService& service, const PageRequest&, const FormFields& form) {
    return check_name_page(service, form);
}
static PageResponse version(DirectoryService& service, const PageRequest&, const FormFields&) {
    return answer("OK " + service.config.newest_version);
}
static PageResponse member_directory(DirectoryService& service, const PageRequest&, const FormFields&) {
    return member_directory_page(service);
}
static PageResponse download(DirectoryService& service, const PageRequest&, const FormFields&) {
    return download_page(service);
}
static PageResponse html_tools(DirectoryService& service, const PageRequest&, const FormFields&) {
    return html_tools_page(service);
}
static PageResponse help_index(DirectoryService& service, const PageRequest&, const FormFields&) {
    return help_page(service, "");
}
static PageResponse help_topic(DirectoryService& service, const PageRequest& request, const FormFields&) {
    return help_page(service, request.path.substr(std::string_view("/serverhelp/").size()));
}

// For a load balancer: 200 while the database answers, 503 while it does not.
static PageResponse health(DirectoryService& service, const PageRequest&, const FormFields&) {
    Lease lease(service);
    std::vector<DbRow> rows;
    if (lease.run(Query::ping, {}, &rows)) return answer("ok");
    PageResponse r = answer("the database is not available");
    r.status = 503;
    return r;
}

// The counters, for the addresses the operator named alone: they tell how the service is used.
static PageResponse metrics(DirectoryService& service, const PageRequest& request, const FormFields&) {
    if (!address_in_list(request.source, service.config.metrics_from)) {
        PageResponse r = answer("The metrics are not shown to your address.");
        r.status = 403;
        return r;
    }
    PageResponse r;
    r.content_type = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metrics_text(service.metrics);
    return r;
}

struct Page {
    const char* path;
    bool prefix;  // the path begins with it (the rest is the page's to read), instead of being it
    PageResponse (*answer)(DirectoryService&, const PageRequest&, const FormFields&);
};

// The client's pages first, as the protocol lists them, then the service's web pages. Any other
// path is a member's public address.
static constexpr Page pages[] = {
    {"/registerip.html", false, register_ip},
    {"/unregisterip.html", false, unregister_ip},
    {"/testserver.html", false, test_server_page},
    {"/checkmembername.html", false, check_member_name},
    {"/createmember.html", false, create_member_page},
    {"/version.html", false, version},
    {"/", false, member_directory},
    {"/download.html", false, download},
    {"/manageaccount.html", false, manage_account_page},
    {"/htmltools", false, html_tools},
    {"/htmltools/", false, html_tools},
    {"/htmltools/index.html", false, html_tools},
    {"/serverhelp", false, help_index},
    {"/serverhelp/", true, help_topic},
    {"/healthz", false, health},
    {"/metrics", false, metrics},
};

bool is_reserved_member_name(const std::string& name) {
    // A member called like the first part of a page's path could never be reached at its address.
    for (const Page& page : pages) {
        std::string_view path = std::string_view(page.path).substr(1);
        path = path.substr(0, path.find('/'));
        if (path.size() == name.size() && ascii_equals_ignoring_case(path.data(), name.c_str(), name.size())) return true;
    }
    return false;
}

static const Page* find_page(const std::string& path) {
    for (const Page& page : pages)
        if (page.prefix ? path.starts_with(page.path) : path == page.path) return &page;
    return nullptr;
}

PageResponse handle_page(DirectoryService& service, const PageRequest& request) {
    FormFields form;
    if (request.method == "POST" && !parse_form(request.body, &form)) return answer("The request is too large.");
    const std::string& path = request.path;
    if (const Page* page = find_page(path)) return page->answer(service, request, form);
    size_t slash = path.find('/', 1);
    std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (is_valid_member_name(name))
        return public_address_page(service, name, slash == std::string::npos ? "" : path.substr(slash + 1));
    return html_page(404, "Not found", "<p>There is no such page here.</p>\n<p><a href=\"/\">Members online now</a></p>");
}
