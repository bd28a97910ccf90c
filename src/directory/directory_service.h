// The pages of the directory service, apart from the HTTP library that carries them: a request
// comes in as method, path, body and source address, and leaves as a status, a type and a body.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "directory/address_cache.h"
#include "directory/database.h"
#include "directory/directory_config.h"
#include "directory/member_password.h"
#include "directory/rate_limit.h"
#include "directory/service_metrics.h"

// The configured database with the configured time-out.
inline DatabaseLocation database_location(const DirectoryConfig& config) {
    DatabaseLocation where = parse_database_location(config.database);
    where.timeout_ms = config.database_timeout_ms;
    return where;
}

struct DirectoryService {
    explicit DirectoryService(const DirectoryConfig& c)
        : config(c),
          pool(database_location(c)),
          creations(c.create_limit, c.create_window),
          tests(c.test_limit, c.test_window),
          failed_links(c.failed_link_limit, c.failed_link_window),
          failing_sources(c.failing_source_limit, c.failed_link_window),
          account_changes(c.change_limit, c.change_window),
          addresses(c.redirect_cache_ms) {
        // Processes that share a PostgreSQL database share its limits too.
        if (!database_location(c).postgres) return;
        creations.share_through(&pool, "create ");
        tests.share_through(&pool, "test ");
        failed_links.share_through(&pool, "failed ");
        failing_sources.share_through(&pool, "failing ");
        account_changes.share_through(&pool, "change ");
    }

    DirectoryConfig config;
    ServiceKey key{};
    ConnectionPool pool;
    RateLimiter creations;
    RateLimiter tests;
    RateLimiter failed_links;     // failed links, unlinks and sign-ins, per member and source address
    RateLimiter failing_sources;  // the same per source address alone: past it, answers are slowed
    RateLimiter account_changes;  // password changes and recoveries, per address and per member
    AddressCache addresses;
    ServiceMetrics metrics;
    int tls_port = 0;  // the bound HTTPS port, 0 while there is none
};

struct PageRequest {
    std::string method;   // "GET", "HEAD" or "POST"
    std::string path;     // decoded, beginning with "/", without the query
    std::string body;     // the POST body as it came
    uint32_t source = 0;  // the connection's peer address, host byte order
    bool secure = false;  // it came over HTTPS
    std::string host;     // the Host header, "" when none
};

struct PageResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string location;  // for redirects
    std::string body;
    // Work that may wait long on the network (the firewall test's connect-back): when set, the
    // answer is what it returns, computed off the request threads; `body` and the rest are then
    // the answer for when too many such tasks are already running.
    std::function<PageResponse()> deferred;
    Counter busy_counter = Counter::count;  // counted when the busy answer stands (count: none)
};

// Answers one request. Never fails: every problem is an answer.
PageResponse handle_page(DirectoryService& service, const PageRequest& request);

// True for a member name of 1 to 20 characters of a-z, A-Z, 0-9 and "_".
bool is_valid_member_name(const std::string& name);
// True for a name that the first part of one of the service's own pages has ("serverhelp"), in
// any letter case: no member can be called so.
bool is_reserved_member_name(const std::string& name);
// The key a member is stored under: the name in small letters.
std::string member_key(const std::string& name);
// Seconds since 1970.
int64_t directory_now();
