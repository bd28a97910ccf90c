/*
 * Holds the helpers that page handlers share: checking fields, building responses, checking
 * members and slowing down sources that keep failing. A password typed into a page is first turned
 * into a crypt hash, so it is checked in the same way as a hash sent by a client. Failures noted
 * by record_failure are what later make slowed_if_failing delay a source's answers.
 */
#include "directory/page_kit.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "directory/member_password.h"

bool parse_port(const std::string* text, int* port) {
    // Five characters at most keep value within 99999, so it cannot overflow before the range
    // check. Leading zeros are allowed: "00080" gives 80.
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

bool is_plain_text(const std::string* text, size_t most) {
    if (!text || text->empty() || text->size() > most) return false;
    // Read as unsigned char so that bytes from 128 up, as in UTF-8 text, are not taken for
    // negative values and refused.
    for (unsigned char c : *text)
        if (c < 32 || c == 127) return false;
    return true;
}

std::string html_escape(const std::string& text) {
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

PageResponse answer(std::string line) {
    PageResponse r;
    r.body = std::move(line) + "\n";
    return r;
}

// The title is escaped here but content goes in as it is, so callers must escape the values they
// put into it.
PageResponse html_page(int status, const std::string& title, const std::string& content) {
    PageResponse r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
             "</title>\n<style>body{font-family:sans-serif;max-width:42em;margin:1em auto;padding:0 1em}"
             "label{display:block;margin:.3em 0}form{margin-bottom:1.5em}</style></head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n" + content + "\n</body></html>\n";
    return r;
}

void log_database_error(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "ambrelle-directory: database: %s: %s\n", what.c_str(), error.c_str());
}

int64_t oldest_valid_renewal(const DirectoryService& service, int64_t now) {
    return now - service.config.expiry_seconds;
}

MemberCheck check_member_hash(DirectoryService& service, Lease& lease, const std::string& key,
                                     const std::string& hash, std::string* name) {
    int index = hash_salt_index(hash);
    if (index < 0) return MemberCheck::unknown_or_wrong;
    std::vector<DbRow> rows;
    // The second value is the one-based position of the tag in the table: index 0 gives 1, index 2
    // gives 2 * 8 + 1 = 17.
    if (!lease.run(Query::member_password_tag,
                   {db_text(key), db_integer(static_cast<int64_t>(index) * password_tag_bytes + 1)}, &rows))
        return MemberCheck::failed;
    if (rows.empty()) return MemberCheck::unknown_or_wrong;
    const DbRow& row = rows[0];
    // A wrong hash gives the same result as an unknown member, so the caller cannot tell the two
    // apart.
    if (!tag_matches(service.key, row[1].as_bytes(), hash, row[2].as_bytes())) return MemberCheck::unknown_or_wrong;
    *name = row[0].as_bytes();
    // A disabled account is reported only after its hash has matched; *name is set in that case as
    // well.
    return row[3].as_integer() != 0 ? MemberCheck::disabled : MemberCheck::ok;
}

MemberCheck check_member_password(DirectoryService& service, Lease& lease, const std::string& key,
                                         const std::string& password, std::string* name) {
    return check_member_hash(service, lease, key, password_hash_at(password.c_str(), random_salt_index()), name);
}

std::string attempt_key(const std::string& key, uint32_t source) {
    return key + "|" + RateLimiter::address_key(source);
}

// Counts the failure twice: for this member from this address, and for the address whichever
// member it tried.
void record_failure(DirectoryService& service, const std::string& key, uint32_t source, int64_t now) {
    service.failed_links.record(attempt_key(key, source), now);
    service.failing_sources.record(source, now);
}

PageResponse slowed_if_failing(DirectoryService& service, uint32_t source, PageResponse busy,
                                      std::function<PageResponse()> make) {
    if (!service.failing_sources.exhausted(source, directory_now())) return make();
    // The HTTP front runs this on a thread of its own, so the wait holds no request thread. It
    // runs after this function has returned, so whatever make refers to must still exist then.
    // When no more tasks may start, busy itself is the answer.
    busy.deferred = [make = std::move(make), delay = service.config.failure_delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return make();
    };
    return busy;
}

std::string public_prefix(const DirectoryService& service) {
    return service.config.public_url_prefix.empty() ? "/" : service.config.public_url_prefix;
}
