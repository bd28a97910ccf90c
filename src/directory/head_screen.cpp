#include "directory/head_screen.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/listener.h"

static std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

HeadVerdict screen_request_head(std::string_view bytes, size_t body_most) {
    size_t end = bytes.find("\n\r\n");
    size_t bare = bytes.find("\n\n");
    if (end == std::string_view::npos || (bare != std::string_view::npos && bare < end)) end = bare;
    if (end == std::string_view::npos)
        return bytes.size() >= head_most ? HeadVerdict::head_too_large : HeadVerdict::incomplete;
    std::string_view head = bytes.substr(0, end + 1);
    std::string_view length;
    size_t line_start = head.find('\n');  // the request line has no header
    while (line_start != std::string_view::npos && line_start + 1 < head.size()) {
        size_t line_end = head.find('\n', line_start + 1);
        std::string_view line = head.substr(line_start + 1, line_end - line_start - 1);
        line_start = line_end;
        size_t colon = line.find(':');
        static constexpr std::string_view name = "content-length";
        if (colon != name.size() || !ascii_equals_ignoring_case(line.data(), name.data(), name.size())) continue;
        std::string_view value = trimmed(line.substr(colon + 1));
        if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos)
            return HeadVerdict::bad_length;
        if (!length.empty() && value != length) return HeadVerdict::bad_length;
        length = value;
    }
    if (!length.empty() && std::stoull(std::string(length)) > body_most) return HeadVerdict::body_too_large;
    return HeadVerdict::whole;
}

using Clock = std::chrono::steady_clock;

struct HeadScreen {
    Socket listening = invalid_socket;
    HeadScreenRules rules{};
    HandOver hand_over = nullptr;
    ScreenReport report = nullptr;
    void* context = nullptr;
    ConnectionWatch* watch = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;

    struct Waiting {
        uint32_t peer;
        Clock::time_point deadline;
    };
    std::unordered_map<Socket, Waiting> waiting;
    std::unordered_map<uint32_t, int> per_address;
    std::vector<char> peeked = std::vector<char>(head_most);
};

static void drop(HeadScreen* screen, Socket s) {
    auto found = screen->waiting.find(s);
    if (found == screen->waiting.end()) return;
    if (--screen->per_address[found->second.peer] == 0) screen->per_address.erase(found->second.peer);
    screen->waiting.erase(found);
    connection_watch_remove(screen->watch, s);
}

// One answer, whole, in place of the library's: what it would send for these heads carries its
// status line and headers twice.
static int refuse(Socket s, HeadVerdict verdict) {
    const char* status = verdict == HeadVerdict::body_too_large   ? "413 Content Too Large"
                         : verdict == HeadVerdict::head_too_large ? "431 Request Header Fields Too Large"
                                                                  : "400 Bad Request";
    const char* body = verdict == HeadVerdict::body_too_large   ? "The request is too large.\n"
                       : verdict == HeadVerdict::head_too_large ? "The request's head is too large.\n"
                                                                : "The request's Content-Length is not valid.\n";
    std::string answer = std::string("HTTP/1.1 ") + status +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(std::char_traits<char>::length(body)) + "\r\n\r\n" + body;
    socket_send_all_within(s, answer.data(), answer.size(), 200);
    // What the client sent is read away first: a socket closed with bytes unread resets the
    // connection, and the reset can overtake the answer.
    char sink[4096];
    for (size_t drained = 0; drained < 65536;) {
        long got = socket_recv(s, sink, sizeof sink);
        if (got <= 0) break;
        drained += static_cast<size_t>(got);
    }
    socket_close(s);
    return std::atoi(status);
}

static void examine(HeadScreen* screen, Socket s, bool closed) {
    long got = socket_peek(s, screen->peeked.data(), screen->peeked.size());
    if (got < 0 && !closed) return;  // nothing new after all
    if (got <= 0) {
        drop(screen, s);
        socket_close(s);
        return;
    }
    HeadVerdict verdict =
        screen_request_head(std::string_view(screen->peeked.data(), static_cast<size_t>(got)), screen->rules.body_most);
    if (verdict == HeadVerdict::incomplete) {
        if (closed) {
            drop(screen, s);
            socket_close(s);
        }
        return;
    }
    uint32_t peer = screen->waiting[s].peer;
    drop(screen, s);
    if (verdict == HeadVerdict::whole) {
        screen->hand_over(screen->context, s, peer);
        return;
    }
    int status = refuse(s, verdict);
    screen->report(screen->context, ScreenEvent::refused_head, peer, status,
                   std::string_view(screen->peeked.data(), static_cast<size_t>(got)));
}

static void accept_all(HeadScreen* screen) {
    for (;;) {
        uint32_t peer = 0;
        Socket s = accept_connection(screen->listening, &peer);
        if (s == invalid_socket) return;
        int& count = screen->per_address[peer];
        bool crowded = count >= screen->rules.address_limit;
        if (crowded || socket_set_blocking(s, false) != 0 || !connection_watch_add(screen->watch, s)) {
            if (count == 0) screen->per_address.erase(peer);
            socket_close(s);
            if (crowded) screen->report(screen->context, ScreenEvent::address_limit, peer, 0, {});
            continue;
        }
        ++count;
        screen->waiting[s] = {peer, Clock::now() + std::chrono::seconds(screen->rules.request_seconds)};
    }
}

static void close_late(HeadScreen* screen) {
    Clock::time_point now = Clock::now();
    std::vector<std::pair<Socket, uint32_t>> late;
    for (const auto& [s, w] : screen->waiting)
        if (w.deadline <= now) late.emplace_back(s, w.peer);
    for (auto [s, peer] : late) {
        drop(screen, s);
        socket_close(s);
        screen->report(screen->context, ScreenEvent::deadline, peer, 0, {});
    }
}

static void run_screen(HeadScreen* screen) {
    WatchEvent events[64];
    auto next_sweep = Clock::now();
    while (!screen->stopping) {
        int n = connection_watch_wait(screen->watch, events, 64, 200);
        for (int i = 0; i < n; ++i) {
            if (events[i].socket == screen->listening)
                accept_all(screen);
            else if (screen->waiting.count(events[i].socket))
                examine(screen, events[i].socket, events[i].closed);
        }
        if (Clock::now() >= next_sweep) {
            close_late(screen);
            next_sweep = Clock::now() + std::chrono::milliseconds(200);
        }
    }
}

HeadScreen* start_head_screen(Socket listening, const HeadScreenRules& rules, HandOver hand_over, ScreenReport report,
                              void* context) {
    auto* screen = new HeadScreen;
    screen->listening = listening;
    screen->rules = rules;
    screen->hand_over = hand_over;
    screen->report = report;
    screen->context = context;
    screen->watch = open_connection_watch();
    if (!screen->watch || !connection_watch_add(screen->watch, listening)) {
        if (screen->watch) close_connection_watch(screen->watch);
        delete screen;
        return nullptr;
    }
    try {
        screen->thread = std::thread(run_screen, screen);
    } catch (...) {
        close_connection_watch(screen->watch);
        delete screen;
        return nullptr;
    }
    return screen;
}

void stop_head_screen(HeadScreen* screen) {
    if (!screen) return;
    screen->stopping = true;
    wake_connection_watch(screen->watch);
    screen->thread.join();
    for (const auto& [s, w] : screen->waiting) socket_close(s);
    close_connection_watch(screen->watch);
    delete screen;
}
