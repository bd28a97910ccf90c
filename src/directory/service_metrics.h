// What the service counts for its operator, shown at /metrics in the Prometheus text format:
// links and unlinks, refusals by reason, redirects, rate-limit refusals, firewall tests by outcome,
// and the time database statements take.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum class Counter {
    links,
    unlinks,
    redirects,
    refused_wrong_password,
    refused_disabled,
    refused_bad_request,   // a malformed name or port
    refused_unavailable,   // the database did not answer
    limited_failed_attempts,
    limited_creations,
    limited_tests,
    limited_changes,
    test_web_server,
    test_other_program,
    test_refused,
    test_timed_out,
    test_failed,
    test_busy,             // not run: too many tests in flight
    accounts_created,
    database_errors,
    refused_malformed,        // a head the screen answered itself (400, 413, 431)
    closed_at_deadline,       // a head that did not arrive in time
    closed_at_address_limit,  // a connection past its address's cap
    count,
};

struct ServiceMetrics {
    std::atomic<uint64_t> counters[static_cast<size_t>(Counter::count)] = {};
    // Database statements by duration: buckets of database_buckets (seconds), and the total time.
    static constexpr double database_buckets[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
    std::atomic<uint64_t> database_in_bucket[std::size(database_buckets) + 1] = {};
    std::atomic<uint64_t> database_microseconds{0};

    void add(Counter c) { counters[static_cast<size_t>(c)].fetch_add(1, std::memory_order_relaxed); }
    void add_database_time(int64_t microseconds);
};

// The whole /metrics page.
std::string metrics_text(const ServiceMetrics& metrics);
