// What the pages of the service share: their answers, the checks of typed texts, a database
// connection for the length of a request, the member password checks and the failure counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "directory/directory_service.h"
#include "directory/form_fields.h"

inline constexpr char unavailable_text[] = "The directory is not available right now.|Please try again in a few minutes.";

// The port of a form field: 1 to 65535 in decimal; false for anything else.
bool parse_port(const std::string* text, int* port);
// A typed text of 1 to `most` bytes without control characters (passwords, answers).
bool is_plain_text(const std::string* text, size_t most);
std::string html_escape(const std::string& text);
// A plain-text answer of one line (the client's pages).
PageResponse answer(std::string line);
// A whole HTML page of the service with its title as heading.
PageResponse html_page(int status, const std::string& title, const std::string& content);
void log_database_error(const std::string& what, const std::string& error);
// The oldest renewal time of a registration that still counts.
int64_t oldest_valid_renewal(const DirectoryService& service, int64_t now);
// The service's address for visitors: the public prefix, or "/" of this service.
std::string public_prefix(const DirectoryService& service);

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

enum class MemberCheck { ok, unknown_or_wrong, disabled, failed };
// Checks a received crypt hash against the member's tag table. *name receives the stored name.
MemberCheck check_member_hash(DirectoryService& service, Lease& lease, const std::string& key, const std::string& hash,
                              std::string* name);
// The same for a typed password (the account pages): its hash at a random salt index.
MemberCheck check_member_password(DirectoryService& service, Lease& lease, const std::string& key,
                                  const std::string& password, std::string* name);

// Failed password checks are counted per member and source address: guesses at one member from one
// address lock out that pair and nobody else, such as another member behind the same router. An
// address that fails often, on any members, is slowed down instead of refused: its answers come
// after failure_delay_ms, those to right passwords too.
std::string attempt_key(const std::string& key, uint32_t source);
void record_failure(DirectoryService& service, const std::string& key, uint32_t source, int64_t now);
// The answer `make` gives, at once, or after the delay for a source that fails often; `busy` is the
// answer when too many delayed answers are waiting already.
PageResponse slowed_if_failing(DirectoryService& service, uint32_t source, PageResponse busy,
                               std::function<PageResponse()> make);
