/*
 * Maps a request number to a window message or to a look at the server's state, and returns an int
 * as the answer.
 */
#include "shell/instance_requests.h"

#include "core/server_config.h"
#include "server/server_lifecycle.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

int answer_window_request(Window* window, int request) {
    switch (request) {
    case instance_request_shutdown:
        send_message(window, WMU_SHUTDOWN, 1, 0);
        // The answer is 1 whatever the shutdown message returned.
        return 1;
    case instance_request_start_server:
        return static_cast<int>(send_message(window, WMU_START_SERVER, 0, 0));
    case instance_request_serving_port:
        return server_running ? static_cast<int>(current_config()->WSPort) : 0;
    default:
        return 0;
    }
}
