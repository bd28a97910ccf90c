// The CGI relay passes on what a script has written while the script still runs: a head written on
// its own and a head written together with the first body bytes both reach the client before the
// script writes more, never kept until the script ends. Real scripts in a temp folder, a loopback
// TCP connection as the client.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "server/cgi_gateway.h"
#include "support/loopback_pair.h"
#include "support/temp_folder.h"

namespace {

// The script waits for the client to have seen its first write before it writes the rest, so an
// answer held back by the server would leave the script waiting until the client gives up.
TEST(CgiStreaming, OutputReachesTheClientWhileTheScriptRuns) {
    TempFolder temp{"ambrelle-cgi-stream"};
    const std::string& folder = temp.path();
    ServerConfig config{};
    config.AllowCGI = 1;
    config.CGITimeoutValue = 10;
    std::snprintf(config.CGIBin, sizeof config.CGIBin, "%s/", folder.c_str());
    std::snprintf(config.CGIBinSubFolder, sizeof config.CGIBinSubFolder, "/cgi-bin/");
    RequestArena arena = nullptr;

    struct Case {
        const char* first_write;  // the script's first printf
        const char* client_waits_for;
        const char* body;
    };
    const Case cases[] = {
        {"Content-Type: text/plain\\n\\nfirst", "first", "first second"},
        {"Content-Type: text/plain\\n\\n", "\r\n\r\n", " second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_write);
        std::remove((folder + "/go").c_str());
        std::string script = folder + "/paced.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '" << c.first_write
                              << "'\nwhile [ ! -e go ]; do sleep 0.01; done\nprintf ' second'\n";
        ::chmod(script.c_str(), 0755);
        CgiTarget target{};
        ASSERT_EQ(map_cgi_path(config, "/cgi-bin/paced.sh", &target), 200);
        LoopbackPair pair = connect_loopback_pair();
        CgiResult result{};
        std::thread gateway([&] {
            result = run_cgi_request(config, &arena, pair.server, GET, HTTP_1_0, "/cgi-bin/paced.sh", nullptr,
                                     nullptr, target, "");
            ::shutdown(pair.server, SHUT_RDWR);
        });
        std::string received;
        bool released = false;
        char buffer[4096];
        for (;;) {
            pollfd p{pair.client, POLLIN, 0};
            if (::poll(&p, 1, 8000) != 1) break;
            long n = ::recv(pair.client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            if (!released && received.find(c.client_waits_for) != std::string::npos) {
                std::ofstream(folder + "/go") << "";
                released = true;
            }
        }
        gateway.join();
        ::close(pair.server);
        ::close(pair.client);
        EXPECT_TRUE(released) << "seen before the script went on: " << received;
        EXPECT_EQ(result.status, 200);
        size_t end = received.find("\r\n\r\n");
        EXPECT_EQ(end == std::string::npos ? "" : received.substr(end + 4), c.body);
    }
    arena_destroy(arena);
}

}  // namespace
