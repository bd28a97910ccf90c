/*
 * Serves canned replies on a loopback port, with one thread accepting connections and a further
 * thread for each connection. A connection's request is read and recorded, then matched by page
 * name to a reply that may be sent at once, delayed, or withheld until the connection closes. The
 * test's thread and the serving threads share the tables, flags and request list under one mutex.
 * One condition variable announces both new requests and changes of the release flags, so its
 * waiters test their own condition again after each wake-up.
 */
#include "support/fake_directory_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

std::string service_response(const std::string& answer, const std::vector<std::string>& keyword_lines,
                             const std::string& status_line) {
    std::string bytes = status_line + "\r\nContent-Type: text/plain\r\n\r\n" + answer + "\r\n";
    for (const std::string& line : keyword_lines) bytes += line + "\r\n";
    return bytes;
}

FakeDirectoryService::FakeDirectoryService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
        std::abort();  // no test of the service can go on without its stand-in
    // Binding to port 0 lets the system pick a free port, so the real number has to be read back
    // here.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket from its first pass.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// All three flags are set before the wake-up, so that held and stalled connections can finish and
// the joins below return. The acceptor is joined first: it alone adds to connections_, so the list
// can then be walked without the lock.
FakeDirectoryService::~FakeDirectoryService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stalls_released_ = true;
        holds_released_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

void FakeDirectoryService::answer(const std::string& page, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    answers_[page] = bytes;
    // Lifts a stall for later requests only; a connection already stalled decided so in serve and
    // keeps waiting.
    stalled_.erase(page);
}

void FakeDirectoryService::stall(const std::string& page) {
    std::lock_guard lock(mutex_);
    stalled_[page] = true;
    // The flag is shared by all stalled pages, and clearing it makes the next stalled connection
    // wait again.
    stalls_released_ = false;
}

void FakeDirectoryService::hold_answer(const std::string& page) {
    std::lock_guard lock(mutex_);
    held_.insert(page);
    holds_released_ = false;
}

void FakeDirectoryService::release_held_answers() {
    {
        std::lock_guard lock(mutex_);
        holds_released_ = true;
    }
    changed_.notify_all();
}

void FakeDirectoryService::release_stalls() {
    {
        std::lock_guard lock(mutex_);
        stalls_released_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> FakeDirectoryService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeDirectoryService::wait_for_requests(size_t n, int timeout_ms) const {
    std::unique_lock lock(mutex_);
    // Returns at once when n requests are already recorded; otherwise each arrival triggers a new
    // count.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

void FakeDirectoryService::accept_loop() {
    for (;;) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit lets the loop notice stopping_ even when no client connects.
        if (::poll(&p, 1, 100) < 0) return;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!(p.revents & POLLIN)) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

// Reads the head and the body its Content-Length announces, for at most five seconds.
static std::string read_request(int connection) {
    std::string bytes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t wanted = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t head_end = bytes.find("\r\n\r\n");
        if (head_end != std::string::npos && wanted == std::string::npos) {
            // With the empty line found at offset 40 and a Content-Length of 10, wanted becomes 40
            // + 4 + 10 = 54 bytes. The 16 added below skips "Content-Length: ".
            wanted = head_end + 4;
            const char* length = std::strstr(bytes.c_str(), "Content-Length: ");
            if (length && static_cast<size_t>(length - bytes.c_str()) < head_end)
                wanted += static_cast<size_t>(std::atol(length + 16));
        }
        if (wanted != std::string::npos && bytes.size() >= wanted) break;
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        // A peer that closes early ends the reading, and what has arrived so far is still returned
        // and recorded.
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

// "POST /page HTTP/1.0" or "GET /page?query HTTP/1.0" -> "page".
static std::string page_of(const std::string& request) {
    size_t slash = request.find('/');
    if (slash == std::string::npos) return "";
    size_t end = request.find_first_of("? \r\n", slash);
    // For "GET /a?b HTTP/1.0" the slash is at 4 and the end at 6, which leaves the one character
    // "a".
    return request.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
}

void FakeDirectoryService::serve(int connection) {
    std::string request = read_request(connection);
    std::string page = page_of(request);
    std::string reply = "HTTP/1.0 404 Not Found\r\n\r\n";
    bool stall_it = false, hold_it = false;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The reply is copied before any waiting, so a later answer() does not change what a held
        // request gets.
        if (auto it = answers_.find(page); it != answers_.end()) reply = it->second;
        stall_it = stalled_.count(page) > 0;
        // Erasing the entry makes the hold apply to one request only.
        hold_it = held_.erase(page) > 0;
    }
    // Announced before the waits below, so a test can see a held or stalled request arrive and
    // then release it.
    changed_.notify_all();
    if (hold_it) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holds_released_; });
    }
    if (stall_it) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stalls_released_; });
    } else {
        size_t sent = 0;
        while (sent < reply.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
            // client into an error instead of a SIGPIPE that could end the test process.
            ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }
    ::close(connection);
}
