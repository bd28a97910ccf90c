#include "shell/network_commands.h"

#include <cstdio>
#include <cstring>

#include "network/link_exchange.h"
#include "platform/instance_socket.h"
#include "shell/main_window_state.h"
#include "shell/setting_commands.h"
#include "ui/message_hub.h"

// Longer than the exchange's own time-outs: the answer comes when the exchange has ended.
constexpr int exchange_wait_ms = 60000;

int perform_network_request(int request, std::string* answer) {
    Window* window = main_window_handle;
    if (!window) {
        *answer = "the running Ambrelle has no window to link from yet";
        return 0;
    }
    bool link = request == instance_request_link;
    // An exchange under way (a renewal, the start's link) ends first, as the Link button waits for it.
    wait_for_link_exchange(exchange_wait_ms);
    if (link) link_network(window, 0);
    else unlink_network(window, 0);
    wait_for_link_exchange(exchange_wait_ms);
    *answer = control_text(window, main_network_status);
    if (answer->empty()) *answer = idle_network_status_text();
    for (char& c : *answer)
        if (c == '\n') c = ' ';
    return is_network_linked() == link ? 1 : 0;
}

int run_network_command(int argc, char** argv) {
    if (argc < 2) return -1;
    int request = std::strcmp(argv[1], "--link") == 0     ? instance_request_link
                  : std::strcmp(argv[1], "--unlink") == 0 ? instance_request_unlink
                                                          : 0;
    if (request == 0) return -1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: ambrelle --link     link the running Ambrelle with the directory network\n"
                             "       ambrelle --unlink   unlink it\n");
        return 1;
    }
    int code = 0;
    std::string answer;
    if (!send_text_to_running_instance(request, "", &code, &answer, exchange_wait_ms * 2 + 5000)) {
        std::fprintf(stderr, "ambrelle: no Ambrelle runs on these settings; start it (ambrelle --console), "
                             "then link it, or set CheckinAtStartup=1 to link at every start\n");
        return 1;
    }
    std::fprintf(stderr, "ambrelle: %s\n", answer.c_str());
    return code ? 0 : 1;
}
