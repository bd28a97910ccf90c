// End-to-end testing of the real program: a website and a settings file in a temporary folder, the
// binary started in console mode on a free loopback port, raw HTTP exchanges, and what the program
// leaves behind after SIGTERM (saved settings, access log, its stderr).
//
//   e2e::Site site;                                   // temp folder with an empty docroot
//   site.write_file("index.html", "<p>hi</p>");
//   e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
//   settings.add("VirtualFolders", "/cdrom/", site.folder + "/cdrom/");
//   site.write_settings(settings);
//   e2e::Server server;
//   ASSERT_TRUE(server.start(site)) << server.stderr_text();
//   e2e::Answer a = e2e::get(server.port(), "/index.html");
//   EXPECT_EQ(server.stop(), 0);
//   EXPECT_EQ(site.saved_dword("TotalHits"), 1);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The whole content of a file, or the empty text when it cannot be read.
std::string read_file(const std::string& path);

// Settings in the store's text format (REGEDIT4), written for the program to load.
struct Settings {
    std::vector<std::pair<std::string, uint32_t>> dwords;
    std::vector<std::pair<std::string, std::string>> strings;
    // Subkey name (such as "VirtualFolders") and its (name, value) entries, in file order.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> lists;

    Settings& set(const std::string& name, uint32_t value);       // replaces an earlier value
    Settings& set(const std::string& name, const std::string& text);
    Settings& set(const std::string& name, const char* text) { return set(name, std::string(text)); }
    Settings& add(const std::string& list, const std::string& name, const std::string& value);
    std::string registry_text() const;
};

// A temporary folder holding everything of one test; removed with the object.
//   folder/docroot/      the website (docroot ends in "/")
//   folder/registry.reg  the settings file (AMBRELLE_REGISTRY)
//   folder/access.log    where default_settings puts the log
//   folder/home/         HOME and the XDG folders of the program
class Site {
public:
    Site();
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Writes a file below the docroot (folders made as needed); returns its full path.
    std::string write_file(const std::string& relative, const std::string& content) const;
    // Writes a file anywhere below `folder`; returns its full path.
    std::string write_folder_file(const std::string& relative, const std::string& content) const;
    void make_folder(const std::string& relative_to_docroot) const;
    // Sets a file's modification time (seconds since 1970).
    void set_modified(const std::string& relative_to_docroot, int64_t time) const;
    void write_settings(const Settings& settings) const;

    // The settings file as the program left it.
    std::string saved_registry() const;
    // A dword of the WebServer key in the saved file, or -1 when missing.
    long long saved_dword(const std::string& name) const;
    // A string of the WebServer key in the saved file (unescaped), or "<missing>".
    std::string saved_string(const std::string& name) const;
    // Lines of the access log, without their line ends.
    std::vector<std::string> log_lines() const;
    std::string read_text(const std::string& path) const;

    std::string folder;
    std::string docroot;
    std::string registry_path;
    std::string log_path;
    std::string home;
};

// A port on which nothing listens right now (loopback and all addresses).
int free_loopback_port();
// Settings for a site: the port, the docroot, StartServerAtStartup, logging with referer and
// user agent into site.log_path, and a small MIME table (htm, html, txt, gif, css, jpg, png).
Settings default_settings(const Site& site, int port);

// The running program.
class Server {
public:
    Server() = default;
    ~Server();  // kills a program still running
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts AMBRELLE_BINARY --console (plus `arguments`) with a controlled environment for the site
    // and waits until it reports that it serves (true), or fails or exits (false).
    bool start(const Site& site, const std::vector<std::string>& arguments = {}, int timeout_ms = 15000);
    // Starts it and only waits until it has printed `text` on stderr or exited.
    bool start_and_wait_for(const Site& site, const std::vector<std::string>& arguments, const std::string& text,
                            int timeout_ms = 15000);
    // SIGTERM (or `signal_number`) and wait; the exit code, or -1 when it had to be killed after the
    // time-out.
    int stop(int timeout_ms = 30000, int signal_number = 15);
    // Waits for the program to end by itself; the exit code, or -1.
    int wait_exit(int timeout_ms);
    bool running() const { return pid_ > 0; }
    // Starts this program file instead of AMBRELLE_BINARY (another build of it).
    void use_binary(const std::string& path) { binary_ = path; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string stderr_text() const;

private:
    bool launch(const Site& site, const std::vector<std::string>& arguments);
    pid_t pid_ = -1;
    int port_ = 0;
    std::string binary_ = AMBRELLE_BINARY;
    std::string stderr_path_;
};

// What a command of the program (`ambrelle ARGS`, not a server) printed and returned.
struct CommandResult {
    int exit_code;  // -1 when it did not exit normally
    std::string out, err;
};
// Runs `ambrelle ARGS` (ARGS as a shell would split them) in the site's environment without a
// display, standard input from `input_file` (default /dev/null), and waits for it.
CommandResult run_command(const Site& site, const std::string& args, const std::string& input_file = "/dev/null");

struct Answer {
    std::string raw;    // every byte received
    std::string head;   // up to and including the empty line ("" for an answer without head)
    std::string body;
    int status = 0;     // from the status line, 0 when none
    bool closed = false;  // the server closed the connection (false: the time-out ended reading)
    // The value of the first header of that name (case ignored), or "<none>".
    std::string header(const std::string& name) const;
    // Header names in the order sent.
    std::vector<std::string> header_names() const;
};

// A connected TCP socket to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// Sends all of `data`; false on error.
bool send_all(int socket, const std::string& data);
// Reads until the peer closes or `timeout_ms` passes without the close.
std::string read_until_close(int socket, int timeout_ms, bool* closed = nullptr);
// Connects, sends the bytes as they are, reads everything until close.
Answer exchange(int port, const std::string& request, int timeout_ms = 10000);
// "GET path HTTP/1.0" with the extra header lines (each "Name: value").
Answer get(int port, const std::string& path, const std::vector<std::string>& headers = {});
// How a test client reaches the server: plain HTTP on the port, or HTTPS on it (the certificate is
// not verified: tls_exchange does that where it matters).
enum class Transport { plain, secure };
Answer exchange(int port, const std::string& request, int timeout_ms, Transport transport);
Answer get(int port, const std::string& path, const std::vector<std::string>& headers, Transport transport);
// Splits raw bytes into head and body.
Answer parse_answer(const std::string& raw, bool closed);

}  // namespace e2e
