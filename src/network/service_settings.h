// Where the directory service is and how it is named: ServiceHost, ServicePort, ServiceDomain and
// PublicURLPrefix of the settings, with their fall-backs. UI thread (they read server_config).
#pragma once

#include <string>

struct Window;
struct ServerConfig;

// False when no ServiceHost is set: the program then has no directory service and sends nothing.
bool has_directory_service(const ServerConfig& config);
bool has_directory_service();
// The service's name as messages show it: ServiceDomain, else the host.
std::string service_domain(const ServerConfig& config);
std::string service_domain();
// The start of a member's public address: PublicURLPrefix, else "http://" + host (":" + port unless
// 80) + "/".
std::string public_url_prefix(const ServerConfig& config);
std::string public_url_prefix();
// The member's public address: the prefix followed by Membername.
std::string member_public_address();
// "http://" + host (":" + port unless 80) + "/" + page: a page of the service's own website.
std::string service_page_address(const char* page);

// Tells the user that no directory service is set up and where to enter one, in a box titled
// `title` owned by `owner`.
void report_no_directory_service(Window* owner, const char* title);
