#include "directory/service_metrics.h"

#include <cstdio>

void ServiceMetrics::add_database_time(int64_t microseconds) {
    double seconds = static_cast<double>(microseconds) / 1e6;
    size_t bucket = 0;
    while (bucket < std::size(database_buckets) && seconds > database_buckets[bucket]) ++bucket;
    database_in_bucket[bucket].fetch_add(1, std::memory_order_relaxed);
    database_microseconds.fetch_add(static_cast<uint64_t>(microseconds), std::memory_order_relaxed);
}

struct CounterRow {
    Counter counter;
    const char* family;  // the metric's name
    const char* labels;  // "" or {name="value"}
};

// One row per counter; rows of one family stand together, as the format wants them.
static constexpr CounterRow counter_rows[] = {
    {Counter::links, "ambrelle_directory_links_total", ""},
    {Counter::unlinks, "ambrelle_directory_unlinks_total", ""},
    {Counter::redirects, "ambrelle_directory_redirects_total", ""},
    {Counter::accounts_created, "ambrelle_directory_accounts_created_total", ""},
    {Counter::refused_wrong_password, "ambrelle_directory_refusals_total", "{reason=\"wrong_password\"}"},
    {Counter::refused_disabled, "ambrelle_directory_refusals_total", "{reason=\"disabled\"}"},
    {Counter::refused_bad_request, "ambrelle_directory_refusals_total", "{reason=\"bad_request\"}"},
    {Counter::refused_unavailable, "ambrelle_directory_refusals_total", "{reason=\"unavailable\"}"},
    {Counter::refused_malformed, "ambrelle_directory_refusals_total", "{reason=\"malformed_request\"}"},
    {Counter::limited_failed_attempts, "ambrelle_directory_rate_limited_total", "{limit=\"failed_attempts\"}"},
    {Counter::limited_creations, "ambrelle_directory_rate_limited_total", "{limit=\"creations\"}"},
    {Counter::limited_tests, "ambrelle_directory_rate_limited_total", "{limit=\"tests\"}"},
    {Counter::limited_changes, "ambrelle_directory_rate_limited_total", "{limit=\"changes\"}"},
    {Counter::test_web_server, "ambrelle_directory_firewall_tests_total", "{outcome=\"web_server\"}"},
    {Counter::test_other_program, "ambrelle_directory_firewall_tests_total", "{outcome=\"other_program\"}"},
    {Counter::test_refused, "ambrelle_directory_firewall_tests_total", "{outcome=\"refused\"}"},
    {Counter::test_timed_out, "ambrelle_directory_firewall_tests_total", "{outcome=\"timed_out\"}"},
    {Counter::test_failed, "ambrelle_directory_firewall_tests_total", "{outcome=\"failed\"}"},
    {Counter::test_busy, "ambrelle_directory_firewall_tests_total", "{outcome=\"not_run\"}"},
    {Counter::database_errors, "ambrelle_directory_database_errors_total", ""},
    {Counter::closed_at_deadline, "ambrelle_directory_connections_closed_total", "{reason=\"request_deadline\"}"},
    {Counter::closed_at_address_limit, "ambrelle_directory_connections_closed_total", "{reason=\"address_limit\"}"},
};
static_assert(std::size(counter_rows) == static_cast<size_t>(Counter::count));

std::string metrics_text(const ServiceMetrics& metrics) {
    std::string out;
    const char* family = "";
    for (const CounterRow& row : counter_rows) {
        if (std::string_view(family) != row.family) {
            family = row.family;
            out += std::string("# TYPE ") + family + " counter\n";
        }
        out += std::string(row.family) + row.labels + " " +
               std::to_string(metrics.counters[static_cast<size_t>(row.counter)].load(std::memory_order_relaxed)) +
               "\n";
    }
    out += "# TYPE ambrelle_directory_database_seconds histogram\n";
    uint64_t cumulative = 0;
    char bound[32];
    for (size_t i = 0; i <= std::size(ServiceMetrics::database_buckets); ++i) {
        cumulative += metrics.database_in_bucket[i].load(std::memory_order_relaxed);
        if (i < std::size(ServiceMetrics::database_buckets))
            std::snprintf(bound, sizeof bound, "%g", ServiceMetrics::database_buckets[i]);
        else
            std::snprintf(bound, sizeof bound, "+Inf");
        out += std::string("ambrelle_directory_database_seconds_bucket{le=\"") + bound + "\"} " +
               std::to_string(cumulative) + "\n";
    }
    char sum[48];
    std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(metrics.database_microseconds.load()) / 1e6);
    out += std::string("ambrelle_directory_database_seconds_sum ") + sum + "\n";
    out += "ambrelle_directory_database_seconds_count " + std::to_string(cumulative) + "\n";
    return out;
}
