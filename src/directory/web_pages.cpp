#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "directory/address_class.h"
#include "directory/page_kit.h"
#include "directory/pages.h"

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

PageResponse public_address_page(DirectoryService& service, const std::string& name, const std::string& rest) {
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

PageResponse member_directory(DirectoryService& service, const PageRequest&, const FormFields&) {
    return member_directory_page(service);
}

PageResponse download(DirectoryService& service, const PageRequest&, const FormFields&) {
    return download_page(service);
}

PageResponse html_tools(DirectoryService& service, const PageRequest&, const FormFields&) {
    return html_tools_page(service);
}

PageResponse help_index(DirectoryService& service, const PageRequest&, const FormFields&) {
    return help_page(service, "");
}

PageResponse help_topic(DirectoryService& service, const PageRequest& request, const FormFields&) {
    return help_page(service, request.path.substr(std::string_view("/serverhelp/").size()));
}

// For a load balancer: 200 while the database answers, 503 while it does not.
PageResponse health(DirectoryService& service, const PageRequest&, const FormFields&) {
    Lease lease(service);
    std::vector<DbRow> rows;
    if (lease.run(Query::ping, {}, &rows)) return answer("ok");
    PageResponse r = answer("the database is not available");
    r.status = 503;
    return r;
}

// The counters, for the addresses the operator named alone: they tell how the service is used.
PageResponse metrics(DirectoryService& service, const PageRequest& request, const FormFields&) {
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
