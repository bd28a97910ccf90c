// A stand-in for the directory service on loopback: a real TCP server on 127.0.0.1 that answers each
// page with the bytes the test gave for it and records every request it received, byte for byte.
//
//   FakeDirectoryService service;
//   service.answer("registerip.html", service_response("OK", {"INFO Hello"}));
//   ... the code under test connects to 127.0.0.1:service.port() ...
//   EXPECT_EQ(service.requests()[0], "POST /registerip.html HTTP/1.0\r\n...");
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// "HTTP/1.0 200 OK", an empty line, the answer line and the keyword lines, each ended by CRLF.
std::string service_response(const std::string& answer, const std::vector<std::string>& keyword_lines = {},
                             const std::string& status_line = "HTTP/1.0 200 OK");

class FakeDirectoryService {
public:
    FakeDirectoryService();
    ~FakeDirectoryService();
    FakeDirectoryService(const FakeDirectoryService&) = delete;
    FakeDirectoryService& operator=(const FakeDirectoryService&) = delete;

    int port() const { return port_; }
    // What a page is answered with from now on (a page without one gets a 404). The bytes are sent
    // as they are and the connection is closed after them.
    void answer(const std::string& page, const std::string& bytes);
    // The page is answered by keeping the connection open and silent until release_stalls (or the end).
    void stall(const std::string& page);
    void release_stalls();
    // The page's next request gets its answer only once release_held_answers is called (or the end).
    void hold_answer(const std::string& page);
    void release_held_answers();
    // Every request received so far, whole (head and body), in order of arrival.
    std::vector<std::string> requests() const;
    // Waits until at least n requests arrived; false after timeout_ms.
    bool wait_for_requests(size_t n, int timeout_ms) const;

private:
    void accept_loop();
    void serve(int connection);

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> answers_;
    std::map<std::string, bool> stalled_;
    std::vector<std::string> requests_;
    bool stopping_ = false;
    bool stalls_released_ = false;
    std::set<std::string> held_;
    bool holds_released_ = false;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};
