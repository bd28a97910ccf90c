/*
 * Derives the directory service's name and addresses from the settings, with a fall-back where an
 * optional one is empty. The overloads taking a ServerConfig do the work, and those without one
 * apply them to the global server_config. Nothing is cached, so a changed setting shows in the
 * next call.
 */
#include "network/service_settings.h"

#include "core/server_config.h"
#include "ui/message_hub.h"

bool has_directory_service(const ServerConfig& config) { return config.ServiceHost[0] != '\0'; }
bool has_directory_service() { return has_directory_service(server_config); }

std::string service_domain(const ServerConfig& config) {
    return config.ServiceDomain[0] ? config.ServiceDomain : config.ServiceHost;
}
std::string service_domain() { return service_domain(server_config); }

// "http://" + host, with ":" + port unless the port is 80.
static std::string service_origin(const ServerConfig& config) {
    std::string origin = std::string("http://") + config.ServiceHost;
    // Port 8080 appends ":8080"; 80 is HTTP's default and is left out.
    if (config.ServicePort != 80) {
        origin += ':';
        origin += std::to_string(config.ServicePort);
    }
    return origin;
}

std::string public_url_prefix(const ServerConfig& config) {
    // Returned as it stands, so a configured prefix needs its own closing slash:
    // member_public_address appends Membername directly.
    if (config.PublicURLPrefix[0]) return config.PublicURLPrefix;
    // The service's public addresses live on the service's own server, on its port.
    return service_origin(config) + "/";
}
std::string public_url_prefix() { return public_url_prefix(server_config); }

std::string member_public_address() { return public_url_prefix() + server_config.Membername; }

// A null page gives the address of the site's root.
std::string service_page_address(const char* page) { return service_origin(server_config) + "/" + (page ? page : ""); }

void report_no_directory_service(Window* owner, const char* title) {
    message_box(owner,
                "No directory service is set up, so nothing was sent.\n\n"
                "Enter the service's host in the \"Directory Service\" group of the\n"
                "Ambrelle Network setup (the \"Setup\" button of the main window).",
                title, MB_OK | MB_ICONINFORMATION);
}
