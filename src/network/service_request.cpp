#include "network/service_request.h"

#include <string>

#include "core/server_config.h"
#include "network/network_layouts.h"
#include "network/service_connection.h"
#include "network/service_progress.h"
#include "network/service_protocol.h"
#include "network/service_settings.h"
#include "ui/message_hub.h"

int service_request(Window* parent, bool post, const char* page, const char* form, const char* progress_title,
                    std::optional<std::string>* answer, bool send_address) {
    int status = 500;
    answer->reset();
    if (!has_directory_service()) {
        report_no_directory_service(parent, "Request Error!");
        return status;
    }
    const std::string domain = service_domain();
    std::string message;
    ServiceProgress progress = open_service_progress(parent, progress_title);
    set_service_progress_text(&progress, "Connecting to " + domain + "...");
    {
        ServiceConnection connection;
        ClientConnectResult connected = open_service_connection(server_config.ServiceHost,
                                                                static_cast<int>(server_config.ServicePort),
                                                                service_progress_cancelled, &connection);
        if (connected == ClientConnectResult::no_socket) {
            message = "Unable to create socket";
        } else if (connected == ClientConnectResult::no_connection) {
            if (!service_progress_cancelled()) message = "Unable to connect to " + domain + "!";
        } else if (connected == ClientConnectResult::connected) {
            set_service_progress_text(&progress, "Sending request to " + domain + "...");
            char request[service_text_capacity];
            std::string body = service_form(post, page, form, connection.address, send_address);
            if (!format_service_request(post, page, body.c_str(), request, sizeof request) ||
                !send_service_request(&connection, request, service_progress_cancelled)) {
                message = "Unable to send request to " + domain + "!";
            } else {
                set_service_progress_text(&progress, "Reading response from " + domain + "...");
                bool found = false;
                status = read_service_status(&connection.reader, &found);
                if (status == 200) {
                    char line[service_text_capacity];
                    read_line(&connection.reader, line, sizeof line);
                    *answer = std::string(line);
                } else if (!service_progress_cancelled()) {
                    message = "Invalid response from " + domain + "!";
                }
            }
        }
        // A host that cannot be looked up gets no message of its own here: the caller's says it.
    }
    close_service_progress(&progress);
    if (!message.empty()) message_box(parent, message.c_str(), "Request Error!", MB_OK | MB_ICONINFORMATION);
    return status;
}
