// Starting and stopping the server on the user-interface side, against the real control thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "core/link_state.h"
#include "core/server_config.h"
#include "platform/auto_reset_event.h"
#include "platform/threads.h"
#include "server/access_log.h"
#include "server/request_reports.h"
#include "server/server_lifecycle.h"
#include "support/temp_folder.h"
#include "ui/console_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool running_under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool running_under_thread_sanitizer = true;
#else
constexpr bool running_under_thread_sanitizer = false;
#endif
#else
constexpr bool running_under_thread_sanitizer = false;
#endif

// Takes the workers' reports as the main window does.
intptr_t reporting_window(Window* window, unsigned message, uintptr_t wparam, intptr_t) {
    if (message == WMU_REQUEST_DONE) {
        drain_request_reports(window);
        record_request(window, reinterpret_cast<const RequestRecord*>(wparam));
    }
    if (message == WMU_WORKER_BUSY || message == WMU_WORKER_IDLE) take_worker_activity();
    return 1;
}

int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// One request; true when an answer came back.
bool fetch(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool answered = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET /a.txt HTTP/1.0\r\n\r\n";
        ::send(s, request, sizeof request - 1, MSG_NOSIGNAL);
        char buffer[512];
        answered = ::recv(s, buffer, sizeof buffer, 0) > 0;
    }
    ::close(s);
    return answered;
}

bool never(void*) { return false; }

// The control thread lives as long as the process, as in the program: one test drives it through
// every path in turn.
TEST(ServerLifecycle, StartsStopsUnderLoadAndReportsBusyPorts) {
    set_ui_backend(console_backend());
    become_ui_thread();
    Window* window = create_window(reporting_window, nullptr);
    TempFolder temp{"ambrelle-lifecycle"};
    const std::string& folder = temp.path();
    std::ofstream(folder + "/a.txt") << "a";
    server_config = ServerConfig{};
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s/", folder.c_str());
    int port = free_port();
    server_config.WSPort = static_cast<uint32_t>(port);
    server_config.NumWSThreads = 4;
    server_config.WSQueueDepth = 20;
    server_config.HeaderTimeout = 5;
    server_config.AllowRemoteUsers = 1;
    publish_config();
    for (const char* name : {"startWS", "startedWS", "notStartedWS", "stopWS", "stoppedWS", "hitWS"}) create_event(name);
    ASSERT_TRUE(start_detached_thread(server_control_thread, window));

    start_server(window);
    ASSERT_TRUE(server_running);
    EXPECT_EQ(control_text(window, 1147), "Running...");
    EXPECT_EQ(control_text(window, 4), "Stop");
    EXPECT_TRUE(is_control_enabled(window, 1101));
    start_server(window);  // a second start while running does nothing
    EXPECT_TRUE(server_running);

    // Clients keep the workers reporting while the server is stopped. The stop's wait must keep
    // draining the report queue when it is full, or every worker would hang in its report until the
    // pool's time runs out.
    std::atomic<bool> loading{true};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            while (loading)
                if (fetch(port)) ++answered;
        });
    wait_delivering_sent_messages(never, nullptr, 300);
    auto start = std::chrono::steady_clock::now();
    stop_server(window, 0);
    auto took = std::chrono::steady_clock::now() - start;
    loading = false;
    for (std::thread& t : clients) t.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(server_running);
    EXPECT_GT(answered.load(), 0);
    // Every answered request was reported before its worker ended, and the stop counted them all.
    EXPECT_GE(server_config.TotalHits, static_cast<uint32_t>(answered.load()));
    EXPECT_EQ(control_text(window, 1147), "Stopped!");
    EXPECT_EQ(control_text(window, 1096), "n/a");
    EXPECT_EQ(control_text(window, 4), "Start");
    EXPECT_TRUE(is_control_enabled(window, 4));
    EXPECT_FALSE(is_control_enabled(window, 1101));
    EXPECT_EQ(active_connections.load(), 0u);

    // The port is free again at once, and a second start serves again; this time the server's
    // start links and its stop unlinks.
    static int links = 0, unlinks = 0;
    set_server_link_hooks(ServerLinkHooks{[](Window*) { ++links; }, [](Window*) { ++unlinks; }});
    server_config.CheckinAtWSStart = 1;
    server_config.CheckoutAtWSStop = 1;
    start_server(window);
    ASSERT_TRUE(server_running);
    EXPECT_EQ(links, 1);
    set_linked(true);
    uint32_t hits_before = server_config.TotalHits;
    EXPECT_TRUE(fetch(port));
    stop_server(window, 0);
    EXPECT_EQ(server_config.TotalHits, hits_before + 1);
    EXPECT_FALSE(server_running);
    EXPECT_EQ(unlinks, 1);
    set_linked(false);
    server_config.CheckinAtWSStart = 0;
    server_config.CheckoutAtWSStop = 0;
    set_server_link_hooks(ServerLinkHooks{});

    // Another program on the port: the start fails with the status text, and the button stays.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    int reuse = 1;  // the port's closed connections may still linger
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    start_server(window);
    EXPECT_FALSE(server_running);
    EXPECT_EQ(control_text(window, 1147), "Another webserver is running on our port!");
    EXPECT_EQ(control_text(window, 4), "Start");
    ::close(holder);
    stop_server(window, 0);  // nothing to stop: returns at once

    // No website folder: only the question for it; the control thread is not asked.
    server_config.DocRoot[0] = '\0';
    start_server(window);
    EXPECT_FALSE(server_running);
    EXPECT_TRUE(is_control_enabled(window, 4));

    // A port that needs administrator rights is named as such (checked as an ordinary user).
    int first_free = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_free;
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s/", folder.c_str());
    // ThreadSanitizer does not support starting threads in a child of a threaded process.
    if (first_free > 1 && !running_under_thread_sanitizer) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
            server_config.WSPort = 1;
            publish_config();
            // Only this thread lives on in the child: it needs a control thread of its own.
            start_detached_thread(server_control_thread, window);
            start_server(window);
            bool named = !server_running && control_text(window, 1147) == "Port needs administrator rights!";
            ::_exit(named ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    destroy_window(window);
}

}  // namespace
