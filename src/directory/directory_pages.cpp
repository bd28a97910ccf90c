#include "directory/directory_service.h"

#include <chrono>

#include "directory/page_kit.h"
#include "directory/pages.h"
#include "platform/ascii_case.h"

bool is_valid_member_name(const std::string& name) {
    // The ranges are spelled out so that the locale plays no part and bytes above 127 are refused.
    // Other pages rely on this when they put a name into a path without encoding it.
    if (name.empty() || name.size() > 20) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The lower-case form identifies a member in the database and in the address cache, so "Anna" and
// "anna" are one account. The spelling chosen at creation is stored beside it for display.
std::string member_key(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = ascii_lower(c);
    return key;
}

// Wall-clock time, because renewal times are stored in the database and compared after a restart
// or by another process, where a steady clock would mean nothing.
int64_t directory_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- Dispatch

struct Page {
    const char* path;
    bool prefix;  // the path begins with it (the rest is the page's to read), instead of being it
    PageHandler answer;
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

