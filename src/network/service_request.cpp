#include "network/service_request.h"

#include <atomic>
#include <string>

#include "core/server_config.h"
#include "network/service_connection.h"
#include "network/service_protocol.h"
#include "network/service_settings.h"
#include "ui/message_hub.h"
#include "ui/progress_window.h"

// The request under way (there is one at a time: its progress window keeps the user from starting
// another), for the waits of the connection and the reader, which look at it between slices.
static std::atomic<ProgressTask*> current_task{nullptr};

static bool request_cancelled() {
    ProgressTask* task = current_task.load();
    return task && task->cancelled();
}

namespace {

struct RequestOutcome {
    int status = 500;
    std::optional<std::string> answer;
    std::string message;  // for the "Request Error!" box; "" for none
};

void exchange(ProgressTask& task, bool post, const char* page, const char* form, bool send_address,
              const std::string& host, int port, const std::string& domain, RequestOutcome* outcome) {
    task.set_text(("Connecting to " + domain + "...").c_str());
    ServiceConnection connection;
    ClientConnectResult connected = open_service_connection(host.c_str(), port, request_cancelled, &connection);
    if (request_cancelled()) return;  // the user knows: no message
    switch (connected) {
    case ClientConnectResult::no_socket:
        outcome->message = "Unable to create socket";
        return;
    case ClientConnectResult::host_not_found:
        return;  // the caller's own message says it
    case ClientConnectResult::no_connection:
        outcome->message = "Unable to connect to " + domain + "!";
        return;
    case ClientConnectResult::connected:
        break;
    }
    Socket socket = connection.socket;
    task.on_cancel([socket] { shutdown_client_socket(socket); });
    task.set_text(("Sending request to " + domain + "...").c_str());
    char request[service_text_capacity];
    std::string body = service_form(post, page, form, connection.address, send_address);
    if (!format_service_request(post, page, body.c_str(), request, sizeof request) ||
        !send_service_request(&connection, request, request_cancelled)) {
        outcome->message = "Unable to send request to " + domain + "!";
    } else {
        task.set_text(("Reading response from " + domain + "...").c_str());
        bool found = false;
        outcome->status = read_service_status(&connection.reader, &found);
        if (outcome->status == 200) {
            char line[service_text_capacity];
            read_line(&connection.reader, line, sizeof line);
            outcome->answer = std::string(line);
        } else {
            outcome->message = "Invalid response from " + domain + "!";
        }
    }
    // Before the socket closes: a Cancel pressed from now on has nothing left to end.
    task.on_cancel(nullptr);
    if (request_cancelled()) {
        outcome->status = 500;
        outcome->answer.reset();
        outcome->message.clear();
    }
}

}  // namespace

int service_request(Window* parent, bool post, const char* page, const char* form, const char* progress_title,
                    std::optional<std::string>* answer, bool send_address) {
    answer->reset();
    if (!has_directory_service()) {
        report_no_directory_service(parent, "Request Error!");
        return 500;
    }
    // What the exchange needs of the settings, read here on the user-interface thread.
    const std::string host = server_config.ServiceHost;
    const int port = static_cast<int>(server_config.ServicePort);
    const std::string domain = service_domain();
    RequestOutcome outcome;
    ProgressOptions options{parent, progress_title ? progress_title : "", "", true};
    run_with_progress(options, [&](ProgressTask& task) -> intptr_t {
        current_task = &task;
        exchange(task, post, page, form, send_address, host, port, domain, &outcome);
        current_task = nullptr;
        return 0;
    });
    if (!outcome.message.empty())
        message_box(parent, outcome.message.c_str(), "Request Error!", MB_OK | MB_ICONINFORMATION);
    *answer = std::move(outcome.answer);
    return outcome.status;
}
