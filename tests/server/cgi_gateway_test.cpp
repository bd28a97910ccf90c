// The CGI gateway in-process: real scripts in a temp folder, a loopback TCP connection as the client.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/cgi_gateway.h"
#include "support/loopback_pair.h"
#include "support/temp_folder.h"

namespace {

// The descriptor that opendir itself holds is counted as well. That adds the same one to each
// result, so only the difference between two calls is meaningful.
int open_descriptor_count() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
    ::closedir(folder);
    return count;
}

// 'R' running, 'S' sleeping, 'Z' zombie ...; 0 when the process no longer exists.
char process_state(int pid) {
    // The line looks like "42 (sh) S 1 ...". The name in parentheses may itself contain ")" or
    // blanks, so the search runs from the end: here ")" is at index 6 and the state at 8. For a
    // process that is gone the file cannot be opened, the text stays empty and the result is 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

struct ScriptRun {
    CgiResult result;
    std::string received;  // everything the client got
    double seconds;
};

// Each test gets its own CGI folder, configuration and arena. CGITimeoutValue is kept at 1 so that
// the tests with silent scripts end quickly, while their 30 second sleeps are long enough never to
// finish by themselves.
class CgiGatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = ServerConfig{};
        config.AllowCGI = 1;
        config.CGITimeoutValue = 1;
        config.WSPort = 8080;
        // The trailing "/" matters to the tests as well: they build expected paths by appending
        // names directly to config.CGIBin.
        std::snprintf(config.CGIBin, sizeof config.CGIBin, "%s/", folder.c_str());
        std::snprintf(config.CGIBinSubFolder, sizeof config.CGIBinSubFolder, "/cgi-bin/");
    }
    // The header lists of every run() gather in the arena and are released together here, after
    // the last check.
    void TearDown() override {
        arena_destroy(arena);
    }

    void write_script(const std::string& name, const std::string& text, mode_t mode = 0755) {
        std::string path = folder + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement. Linux refuses
        // to execute a file that is still open for writing, so it must not stay open until a run.
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }

    // Runs /cgi-bin/<uri_tail> as the dispatcher would, sending `body` from the client meanwhile.
    ScriptRun run(const std::string& uri_tail, HttpMethod method = GET, const std::string& body = "",
            std::vector<std::pair<std::string, std::string>> headers = {}) {
        PairList header_list = nullptr;
        for (auto& [name, value] : headers) pair_list_add(&arena, &header_list, name.c_str(), value.c_str());
        std::string uri = "/cgi-bin/" + uri_tail;
        CgiTarget target{};
        EXPECT_EQ(map_cgi_path(config, uri.c_str(), &target), 200);
        LoopbackPair pair = connect_loopback_pair();
        ScriptRun outcome{};
        // run_cgi_request occupies this thread until it returns, so the client needs threads of
        // its own. A 1 MiB body does not have to fit the socket buffers, and sending it from here
        // first could block before anything reads it.
        std::thread writer([&] {
            if (!body.empty()) socket_send_all(pair.client, body.data(), body.size());
        });
        // Draining the connection during the run keeps the gateway from blocking on a full socket
        // when a script produces much output.
        std::thread reader([&] {
            char buffer[65536];
            long n;
            while ((n = ::recv(pair.client, buffer, sizeof buffer, 0)) > 0) outcome.received.append(buffer, n);
        });
        auto start = std::chrono::steady_clock::now();
        outcome.result = run_cgi_request(config, &arena, pair.server, method, HTTP_1_0, uri.c_str(), nullptr,
                                         header_list, target, "");
        // Taken before the joins, so the time covers the gateway's call alone and not the client
        // threads.
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.join();
        ::shutdown(pair.server, SHUT_RDWR);
        // The shutdown before this makes recv return 0 once the bytes already sent are read;
        // joining first could wait forever. outcome.received belongs to the reader thread until
        // this join, so nothing may look at it earlier.
        reader.join();
        ::close(pair.server);
        ::close(pair.client);
        return outcome;
    }

    // Yields "" both for an empty body and for a response without a complete header block. Tests
    // that must tell these apart also check the status or the raw text.
    static std::string body_of(const std::string& response) {
        size_t end = response.find("\r\n\r\n");
        return end == std::string::npos ? "" : response.substr(end + 4);
    }

    TempFolder temp{"ambrelle-cgi"};
    // A reference into temp, which therefore has to be declared first.
    const std::string& folder = temp.path();
    ServerConfig config{};
    RequestArena arena = nullptr;
};

TEST_F(CgiGatewayTest, MapsUrlsOntoTheCgiFolder) {
    // The first segment after the prefix is the script, whatever follows it:
    // "/cgi-bin/tools/run.pl" names the script "tools" with the path info "/run.pl". The mapping
    // works on text alone, as none of these files exist. The translated path is CGIBin followed by
    // the path info without its leading "/", so both "" and "/" give the folder itself.
    struct Case {
        const char* uri;
        const char* script;  // relative to CGIBin
        const char* name;
        const char* info;
        const char* translated;  // relative to CGIBin
    } cases[] = {
        {"/cgi-bin/test.pl/a/b", "test.pl", "/cgi-bin/test.pl", "/a/b", "a/b"},
        {"/cgi-bin/test.pl", "test.pl", "/cgi-bin/test.pl", "", ""},
        {"/cgi-bin/tools/run.pl", "tools", "/cgi-bin/tools", "/run.pl", "run.pl"},
        {"/cgi-bin/x/", "x", "/cgi-bin/x", "/", ""},
    };
    for (const Case& c : cases) {
        CgiTarget target{};
        ASSERT_EQ(map_cgi_path(config, c.uri, &target), 200) << c.uri;
        EXPECT_EQ(target.script_path, std::string(config.CGIBin) + c.script) << c.uri;
        EXPECT_STREQ(target.script_name, c.name) << c.uri;
        EXPECT_STREQ(target.path_info, c.info) << c.uri;
        EXPECT_EQ(target.path_translated, std::string(config.CGIBin) + c.translated) << c.uri;
    }

    // A folder typed without its trailing "/" still holds the script.
    std::snprintf(config.CGIBin, sizeof config.CGIBin, "/srv/cgi");
    CgiTarget target{};
    ASSERT_EQ(map_cgi_path(config, "/cgi-bin/t.sh", &target), 200);
    EXPECT_STREQ(target.script_path, "/srv/cgi/t.sh");
    // Even with no path info the translated path shows the added "/".
    EXPECT_STREQ(target.path_translated, "/srv/cgi/");

    // 9 + 250 = 259 characters fit; one more does not, for the script and for the translated path.
    std::snprintf(config.CGIBin, sizeof config.CGIBin, "/srv/cgi/");
    std::string fits = "/cgi-bin/" + std::string(250, 's');
    EXPECT_EQ(map_cgi_path(config, fits.c_str(), &target), 200);
    EXPECT_EQ(std::strlen(target.script_path), 259u);
    EXPECT_EQ(map_cgi_path(config, (fits + "s").c_str(), &target), 500);
    // The script's own path is short here. The translated path is what overflows: 9 + 251 = 260,
    // the "/" before the 251 letters being dropped.
    EXPECT_EQ(map_cgi_path(config, ("/cgi-bin/t.sh/" + std::string(251, 'i')).c_str(), &target), 500);
}

TEST_F(CgiGatewayTest, CgiRequestsNeedThePrefixWithItsCaseAndAllowCgi) {
    EXPECT_TRUE(is_cgi_request(config, "/cgi-bin/test.pl"));
    EXPECT_FALSE(is_cgi_request(config, "/CGI-BIN/test.pl"));
    // The prefix includes its final "/", so the bare folder name is not a CGI request.
    EXPECT_FALSE(is_cgi_request(config, "/cgi-bin"));
    EXPECT_FALSE(is_cgi_request(config, "/index.html"));
    config.AllowCGI = 0;
    EXPECT_FALSE(is_cgi_request(config, "/cgi-bin/test.pl"));
}

TEST_F(CgiGatewayTest, EnvironmentBlockHoldsExactlyTheCgiVariablesInOrder) {
    LoopbackPair pair = connect_loopback_pair();
    PairList headers = nullptr;  // arrival order: User-Agent, X-Forwarded-For, Proxy, Content-Type, ...
    pair_list_add(&arena, &headers, "user-agent", "probe/1");
    pair_list_add(&arena, &headers, "X-Forwarded-For", "10.0.0.1");
    // This header has no entry in the expected list. As HTTP_PROXY it would be taken by many
    // programs for their own proxy setting, letting a request choose where a script's outgoing
    // connections go.
    pair_list_add(&arena, &headers, "Proxy", "http://evil:1");
    pair_list_add(&arena, &headers, "Content-Type", "text/plain");
    pair_list_add(&arena, &headers, "Content-Length", "12");
    // Repeated headers are neither merged nor replaced: each one gives its own HTTP_COOKIE entry,
    // in order of arrival.
    pair_list_add(&arena, &headers, "Cookie", "a=1");
    pair_list_add(&arena, &headers, "Cookie", "b=2");
    CgiTarget target{};
    ASSERT_EQ(map_cgi_path(config, "/cgi-bin/test.pl/a/b", &target), 200);
    // Builds the block afresh from the same headers and target, varying only the query and
    // CheckPassword. The latter is written into config and stays set after the call.
    auto block_of = [&](const char* query, uint32_t check_password) {
        config.CheckPassword = check_password;
        PairList environment = nullptr;
        EXPECT_EQ(build_cgi_environment(config, &arena, pair.server, POST, HTTP_1_0, query, headers, target,
                                        "ann", &environment),
                  1);
        size_t size = 0;
        const char* block = make_environment_block(&arena, environment, &size);
        std::vector<std::string> entries;
        // The block is a run of zero-terminated strings closed by an empty one, which is where the
        // loop stops.
        for (const char* e = block; *e; e += std::strlen(e) + 1) entries.emplace_back(e);
        // size includes both closing zeros: a block holding only "A=1" would be 5 bytes long.
        EXPECT_EQ(block[size - 1], '\0');
        EXPECT_EQ(block[size - 2], '\0');
        return entries;
    };
    std::string bin = config.CGIBin;
    // Compared as a whole, so a surplus, missing or displaced variable fails the test. Request
    // headers come first, in upper case with "-" turned into "_"; the variables of the gateway
    // follow in a fixed order.
    std::vector<std::string> expected = {
        "HTTP_USER_AGENT=probe/1", "HTTP_X_FORWARDED_FOR=10.0.0.1", "HTTP_CONTENT_TYPE=text/plain",
        "HTTP_CONTENT_LENGTH=12", "HTTP_COOKIE=a=1", "HTTP_COOKIE=b=2",
        "CONTENT_LENGTH=12", "CONTENT_TYPE=text/plain", "REMOTE_USER=ann", "AUTH_TYPE=Basic",
        "REMOTE_ADDR=127.0.0.1", "QUERY_STRING=a=1&b=%41", "SCRIPT_NAME=/cgi-bin/test.pl",
        "PATH_TRANSLATED=" + bin + "a/b", "PATH_INFO=/a/b", "REQUEST_METHOD=POST", "SERVER_PORT=8080",
        "SERVER_PROTOCOL=HTTP/1.0", "GATEWAY_INTERFACE=CGI/1.1", "SERVER_NAME=127.0.0.1",
        "SERVER_SOFTWARE=Ambrelle/1.05", "SCRIPT_FILENAME=" + bin + "test.pl",
        "REQUEST_URI=/cgi-bin/test.pl/a/b?a=1&b=%41", "DOCUMENT_ROOT=/srv/site", "REDIRECT_STATUS=200"};
    // The trailing "/" does not reach DOCUMENT_ROOT. This has to be set before the block is built,
    // since the value is read from config at that point.
    std::snprintf(config.DocRoot, sizeof config.DocRoot, "/srv/site/");
    EXPECT_EQ(block_of("a=1&b=%41", 1), expected);

    // Without "?" there is no QUERY_STRING at all; without CheckPassword no AUTH_TYPE or REMOTE_USER.
    std::erase_if(expected, [](const std::string& e) {
        return e.starts_with("QUERY_STRING=") || e.starts_with("AUTH_TYPE=") || e.starts_with("REMOTE_USER=");
    });
    // REQUEST_URI is third from the end, before DOCUMENT_ROOT and REDIRECT_STATUS, and loses its
    // "?" along with the query. The index stays right only while exactly two entries follow it.
    expected[expected.size() - 3] = "REQUEST_URI=/cgi-bin/test.pl/a/b";
    // The user "ann" is still passed in, so it is CheckPassword that decides whether REMOTE_USER
    // appears.
    EXPECT_EQ(block_of(nullptr, 0), expected);
    ::close(pair.server);
    ::close(pair.client);
}

TEST_F(CgiGatewayTest, SplitsInterpreterCommandsLikeAShell) {
    // Quotes and backslashes group words as in a shell, but nothing is expanded or run: "$HOME"
    // stays as written and ";" is a plain word. Quoted text joins what it touches, so a"b c"d is
    // the single word "ab cd".
    struct Case {
        const char* text;
        std::vector<std::string> words;  // empty with ok false: refused
        bool ok;
    } cases[] = {
        {"/usr/bin/php-cgi -d cgi.force_redirect=0", {"/usr/bin/php-cgi", "-d", "cgi.force_redirect=0"}, true},
        {"  /usr/bin/perl\t-w  ", {"/usr/bin/perl", "-w"}, true},
        {"'/opt/my tools/run' \"a b\" c\\ d", {"/opt/my tools/run", "a b", "c d"}, true},
        {"x \"q\\\"uote\" '$HOME' ; ls", {"x", "q\"uote", "$HOME", ";", "ls"}, true},
        {"a\"b c\"d", {"ab cd"}, true},
        {"", {}, true},
        {"/bin/sh 'unterminated", {}, false},
        {"/bin/sh \"unterminated", {}, false},
    };
    for (const Case& c : cases) {
        const char* args[8];
        int count = split_command_text(&arena, c.text, args, 8);
        if (!c.ok) {
            // An unclosed quote refuses the whole command rather than guessing where the word
            // ends.
            EXPECT_EQ(count, -1) << c.text;
            continue;
        }
        // An empty command is no error: it gives 0 words, which differs from the -1 of a refusal.
        ASSERT_EQ(count, static_cast<int>(c.words.size())) << c.text;
        for (int i = 0; i < count; ++i) EXPECT_EQ(args[i], c.words[i]) << c.text;
    }
    const char* two[2];
    // Three words for two places are refused, not cut to two, so a command never runs with
    // arguments missing.
    EXPECT_EQ(split_command_text(&arena, "a b c", two, 2), -1);
}

TEST_F(CgiGatewayTest, ReadsTheInterpreterFromTheFirstLine) {
    // An empty "#!" line gives "" while a file without "#!" gives null. Callers need that
    // difference: the first is a script that cannot be run, the second may still be a program.
    // Blanks after "#!" and a carriage return at the end are dropped.
    struct Case {
        const char* content;
        const char* interpreter;  // null: none
    } cases[] = {
        {"#!/usr/bin/perl -w\nprint 1;\n", "/usr/bin/perl -w"},
        {"#! \t/bin/sh\r\necho\n", "/bin/sh"},
        {"#!\n", ""},
        {"# comment\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        write_script("probe", c.content);
        const char* found = find_script_interpreter(&arena, (folder + "/probe").c_str());
        if (!c.interpreter) {
            EXPECT_EQ(found, nullptr) << c.content;
        } else {
            EXPECT_STREQ(found, c.interpreter) << c.content;
        }
    }
    write_script("long", "#!/bin/" + std::string(400, 'x') + "\n");
    const char* found = find_script_interpreter(&arena, (folder + "/long").c_str());
    ASSERT_NE(found, nullptr);
    // The line names 5 + 400 = 405 characters; the result is cut to 299 instead of being refused.
    EXPECT_EQ(std::strlen(found), 299u);
    EXPECT_EQ(find_script_interpreter(&arena, (folder + "/missing").c_str()), nullptr);
}

TEST_F(CgiGatewayTest, RelayOutcomesFollowTheScriptsHeaderBlock) {
    // The reported status and what the client receives are separate things. A Status other than
    // 200 sends nothing, leaving the answer to the caller, who gets the code and the content type.
    // A Location header sends a 302 while the reported status stays 200. A block without
    // Content-Type, with a malformed line or an empty value, or without its closing blank line, is
    // a 500 with nothing sent.
    struct Case {
        const char* name;
        // The doubled backslashes leave "\n" in the script's text, and the shell's printf turns
        // that into the real line end.
        const char* output;  // printf format of the script
        int status;
        bool relayed;
        const char* content_type;  // null: none reported
        const char* starts;        // what the client got first ("" for nothing at all)
        const char* body;
    } cases[] = {
        {"plain", "Content-Type: text/plain\\r\\n\\r\\nhello", 200, true, "text/plain",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", "hello"},
        {"bare_lf", "content-type: text/html\\n\\n<p>", 200, true, "text/html", "HTTP/1.0 200 OK\r\n", "<p>"},
        {"location", "Location: /elsewhere\\nContent-Type: text/html\\n\\nmoved", 200, true, "text/html",
         "HTTP/1.0 302 ", "moved"},
        {"location_only", "Location: /elsewhere\\n\\n", 500, false, nullptr, "", ""},
        {"status_404", "Status: 404 Not Found\\nContent-Type: text/html\\n\\ngone", 404, false, "text/html", "", ""},
        {"status_201", "Status: 201 Created\\nContent-Type: text/plain\\n\\n", 201, false, "text/plain", "", ""},
        {"status_200", "Status: 200 Fine\\nContent-Type: text/plain\\n\\nok", 200, true, "text/plain",
         "HTTP/1.0 200 OK\r\n", "ok"},
        {"status_words", "Status: abc\\nContent-Type: text/plain\\n\\n", 500, false, nullptr, "", ""},
        {"no_colon", "Content-Type text/plain\\n\\n", 500, false, nullptr, "", ""},
        {"empty_value", "X-Empty:   \\nContent-Type: text/plain\\n\\n", 500, false, nullptr, "", ""},
        {"no_type", "X-Thing: 1\\n\\nbody", 500, false, nullptr, "", ""},
        {"unfinished", "Content-Type: text/plain\\n", 500, false, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        write_script(std::string(c.name) + ".sh", std::string("#!/bin/sh\nprintf '") + c.output + "'\n");
        ScriptRun r = run(std::string(c.name) + ".sh");
        EXPECT_EQ(r.result.status, c.status) << c.name;
        EXPECT_EQ(r.result.header_block_relayed, c.relayed) << c.name;
        if (c.content_type) {
            EXPECT_STREQ(r.result.content_type, c.content_type) << c.name;
        } else {
            EXPECT_EQ(r.result.content_type, nullptr) << c.name;
        }
        EXPECT_TRUE(r.received.starts_with(c.starts)) << c.name << ": " << r.received;
        if (!c.relayed) {
            EXPECT_EQ(r.received, "") << c.name;
        }
        EXPECT_EQ(body_of(r.received), c.body) << c.name;
        // Counts the body alone; the header block sent to the client is not part of it.
        EXPECT_EQ(r.result.body_bytes, std::strlen(c.body)) << c.name;
    }
}

TEST_F(CgiGatewayTest, OverlongHeaderLineIsRefusedWithoutOverrun) {
    // The line is 8 + 5000 = 5008 characters long. The rest of the output is valid, so only this
    // length can cause the refusal.
    write_script("long.sh", "#!/bin/sh\nprintf 'X-Long: '; head -c 5000 /dev/zero | tr '\\0' a; "
                            "printf '\\nContent-Type: text/plain\\n\\nbody'\n");
    ScriptRun r = run("long.sh");
    EXPECT_EQ(r.result.status, 500);
    EXPECT_FALSE(r.result.header_block_relayed);
    EXPECT_EQ(r.received, "");

    // 4095 characters still fit the line buffer.
    write_script("fits.sh", "#!/bin/sh\nprintf 'X-Long: '; head -c 4087 /dev/zero | tr '\\0' a; "
                            "printf '\\nContent-Type: text/plain\\n\\nbody'\n");
    r = run("fits.sh");
    // 8 + 4087 = 4095 characters, exactly the longest line accepted.
    EXPECT_EQ(r.result.status, 200);
    EXPECT_EQ(body_of(r.received), "body");
}

TEST_F(CgiGatewayTest, PostBodiesReachTheScriptWithoutDeadlock) {
    std::string body(1 << 20, '\0');
    // The letters shift from one 4096-byte block to the next, so a block that is lost, repeated or
    // swapped with its neighbour makes the comparison fail. A plain repeated letter would hide
    // that.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Length", std::to_string(body.size())}};

    // cat ends only at the end of its input, while the client keeps its connection open. The
    // gateway therefore has to close the script's input after Content-Length bytes, or this run
    // would stall.
    write_script("echo.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\ncat\n");
    ScriptRun echo = run("echo.sh", POST, body, headers);
    EXPECT_EQ(echo.result.status, 200);
    EXPECT_EQ(echo.result.body_bytes, body.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 1 MiB each.
    EXPECT_TRUE(body_of(echo.received) == body) << "echoed body differs";

    // 1 MiB of output before reading any input: both pipes fill unless they are served together.
    write_script("chatty.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\n"
                              "head -c 1048576 /dev/zero | tr '\\0' z\ncat | wc -c\n");
    ScriptRun chatty = run("chatty.sh", POST, body, headers);
    EXPECT_EQ(chatty.result.status, 200);
    // The count printed by wc proves that the whole body still arrived after the output had been
    // relayed.
    EXPECT_EQ(body_of(chatty.received), std::string(1 << 20, 'z') + "1048576\n");

    // A script that never reads its input answers; the worker is not held by the unread body.
    write_script("deaf.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\ndeaf'\n");
    ScriptRun deaf = run("deaf.sh", POST, body, headers);
    EXPECT_EQ(deaf.result.status, 200);
    EXPECT_EQ(body_of(deaf.received), "deaf");
    EXPECT_LT(deaf.seconds, 1.0);

    // Without Content-Length nothing runs.
    write_script("marker.sh", "#!/bin/sh\ntouch ran\nprintf 'Content-Type: text/plain\\n\\n'\n");
    ScriptRun refused = run("marker.sh", POST, "", {});
    EXPECT_EQ(refused.result.status, 400);
    EXPECT_EQ(refused.received, "");
    // The script would create "ran" in its own folder, since scripts run with the CGI folder as
    // their current one; child.pid in a later test relies on the same thing.
    EXPECT_NE(::access((folder + "/ran").c_str(), F_OK), 0);

    // Content-Length 0: an empty input, at once.
    write_script("count.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nwc -c\n");
    ScriptRun empty = run("count.sh", POST, "", {{"Content-Length", "0"}});
    EXPECT_EQ(body_of(empty.received), "0\n");
}

TEST_F(CgiGatewayTest, ChoosesHowToRunTheScript) {
    // The -l switch makes print end each line. If the argument were lost, the header line and the
    // blank line would run together and the block would never be complete, so the body "l" also
    // proves that arguments of the first line are passed on.
    write_script("shebang.pl", "#!/usr/bin/perl -l\nprint 'Content-Type: text/plain'; print ''; print $^W ? 'w' : 'l';");
    EXPECT_EQ(body_of(run("shebang.pl").received), "l\n");

    // A CGIExtensions entry (key without the dot, any case) wins over the first line.
    pair_list_add(&arena, &config.CGIExtensions, "PY", "/usr/bin/env python3 -S");
    // Neither the first line nor the file mode would let this run, so an answer can only come from
    // the CGIExtensions entry, whose command has several words.
    write_script("hello.py", "#!/nonexistent\nprint('Content-Type: text/plain\\n\\npython')\n", 0644);
    EXPECT_EQ(body_of(run("hello.py").received), "python\n");

    // .exe, .com and .bat run directly; here the kernel then reads the first line.
    write_script("direct.EXE", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\ndirect'\n");
    EXPECT_EQ(body_of(run("direct.EXE").received), "direct");

    // An executable program without extension or "#!" (a copy of the shell, an ELF file) runs
    // directly; with no arguments it takes its commands from the POST body.
    std::system(("cp /bin/sh " + folder + "/elf").c_str());
    std::string commands = "printf 'Content-Type: text/plain\\n\\nelf'\n";
    EXPECT_EQ(body_of(run("elf", POST, commands, {{"Content-Length", std::to_string(commands.size())}}).received),
              "elf");

    // A CGIBin relative to the server's folder: the script still gets a path that leads to it.
    write_script("where.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n%s' \"$0\"\n");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir("/tmp"), 0);
    std::string absolute = config.CGIBin;
    // Removes the five characters "/tmp/" so that the folder is relative to the new current one.
    // This holds only while the temp folder lies directly under /tmp.
    std::snprintf(config.CGIBin, sizeof config.CGIBin, "%s", absolute.substr(5).c_str());
    // $0 has to be the absolute path: the script runs inside its own folder, from where the
    // relative path would lead nowhere.
    EXPECT_EQ(body_of(run("where.sh").received), absolute + "where.sh");
    ASSERT_EQ(::chdir(previous), 0);
    // The runs below need the absolute folder again, as the previous current folder is back.
    std::snprintf(config.CGIBin, sizeof config.CGIBin, "%s", absolute.c_str());

    // No way to run it, an empty "#!" line, a quote in the path: 500 and nothing sent.
    write_script("data.txt", "just text\n", 0644);
    write_script("empty.sh", "#!\n");
    // An executable and otherwise valid script, so its name is the only reason for the 500.
    write_script("quo\"te", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\n");
    for (const char* name : {"data.txt", "empty.sh", "quo\"te"}) {
        ScriptRun r = run(name);
        EXPECT_EQ(r.result.status, 500) << name;
        EXPECT_EQ(r.received, "") << name;
    }
}

TEST_F(CgiGatewayTest, SilentScriptsAreTerminatedWithTheirChildren) {
    // Silent before the header block: 500, nothing sent; the background child dies with it.
    write_script("stall.sh", "#!/bin/sh\nsleep 30 &\necho $! > child.pid\nsleep 30\n");
    ScriptRun before = run("stall.sh");
    EXPECT_EQ(before.result.status, 500);
    EXPECT_FALSE(before.result.header_block_relayed);
    EXPECT_EQ(before.received, "");
    EXPECT_LT(before.seconds, 5.0);
    int child_pid = 0;
    std::ifstream(folder + "/child.pid") >> child_pid;
    ASSERT_GT(child_pid, 0);
    // Termination takes effect a little later, so the state is polled for up to 100 x 10 ms. A
    // zombie counts as ended: the orphan is no child of this process, and when it is reaped is up
    // to whichever process adopted it.
    for (int i = 0; i < 100 && process_state(child_pid) != 0 && process_state(child_pid) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char state = process_state(child_pid);
    EXPECT_TRUE(state == 0 || state == 'Z') << "background child still " << state;

    // Silent after the header block: 500, the client keeps what it got.
    write_script("half.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\npart'\nsleep 30\n");
    ScriptRun after = run("half.sh");
    EXPECT_EQ(after.result.status, 500);
    // The client has already been sent a 200 by then, so the 500 is only reported to the caller,
    // and the flag tells it that no error page can follow.
    EXPECT_TRUE(after.result.header_block_relayed);
    EXPECT_EQ(body_of(after.received), "part");
    EXPECT_EQ(after.result.body_bytes, 4u);

    // A Status code other than 200 from a script that does not end: 500 at the time-out.
    write_script("lingering.sh", "#!/bin/sh\nprintf 'Status: 404\\nContent-Type: text/plain\\n\\n'\nsleep 30\n");
    ScriptRun lingering = run("lingering.sh");
    // The same Status line gives 404 when the script ends by itself, as status_404 shows; here the
    // time-out takes precedence.
    EXPECT_EQ(lingering.result.status, 500);
    EXPECT_EQ(lingering.received, "");

    // A script that keeps writing is never cut off, however long it takes overall.
    write_script("steady.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\n"
                              "for i in 1 2 3 4; do sleep 0.4; printf $i; done\n");
    // The script needs at least 4 x 0.4 = 1.6 seconds but is never silent for much longer than
    // 0.4, so the limit applies to each silence and not to the whole run.
    ScriptRun steady = run("steady.sh");
    EXPECT_EQ(steady.result.status, 200);
    EXPECT_EQ(body_of(steady.received), "1234");
}

TEST_F(CgiGatewayTest, HeadStopsAfterTheHeaderBlock) {
    // The script never ends its output, so the run returns only if the gateway stops it after the
    // header block.
    write_script("big.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nwhile :; do echo data; done\n");
    ScriptRun r = run("big.sh", HEAD);
    EXPECT_EQ(r.result.status, 200);
    EXPECT_TRUE(r.result.header_block_relayed);
    EXPECT_EQ(r.result.body_bytes, 0u);
    EXPECT_TRUE(r.received.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(body_of(r.received), "");
    EXPECT_LT(r.seconds, 1.0);
}

TEST_F(CgiGatewayTest, LeavesNoDescriptorOrChildBehind) {
    write_script("ok.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nok'\n");
    write_script("stall.sh", "#!/bin/sh\nsleep 30\n");
    write_script("head.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nsleep 30\n");
    run("ok.sh");  // the first run may open descriptors that live on (e.g. a pidfd probe)
    int before = open_descriptor_count();
    // The three runs leave the gateway in different ways: a normal end, a time-out and a HEAD
    // request that stops early. Each must close its pipes and collect its child.
    run("ok.sh");
    run("stall.sh");
    run("head.sh", HEAD);
    EXPECT_EQ(open_descriptor_count(), before);
    errno = 0;
    // -1 with ECHILD means there are no children at all. A 0 would mean that one is still running,
    // and a process id that a finished one had not been collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
