#include "server/body_sender.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/connection_io.h"
#include "platform/file_io.h"
#include "platform/listener.h"
#include "platform/threads.h"
#include "server/connection_stream.h"
#include "server/watch_thread.h"

namespace {

// After the body has left, unread bytes of the client are drained for this long at most (and at
// most this much), as a worker's careful close does. While it is still on its way they are dropped
// for as long as the client takes it: a close over them would cut what has not reached it yet.
constexpr long long drain_ms = 1000;
constexpr size_t most_drained = 64 * 1024;

struct PendingBody {
    Socket socket;
    int file;
    uint64_t offset;
    uint64_t left;
    uint64_t sent;
    long long timeout_ms;
    long long deadline_ms;  // no progress by then: given up (or, draining, closed)
    bool draining;
    size_t drained;
    AnswerWatch answer;
    bool answer_left;
    ConnectionEnd end;
};

struct Sender : WatchThread {
    std::unordered_map<Socket, PendingBody> pending;
};

// Never destroyed: a worker that outlives its pool may still look at it while the program ends.
Sender& sender = *new Sender;

// Outside the lock: closes the connection and reports it.
void finish(PendingBody& body) {
    stream_close(body.socket);
    close_file_for_sending(body.file);
    body.end.finish(body.end.context, body.sent);
}

enum class Step { waiting, done };

// Moves the body on as far as the socket allows. Only the sender thread touches a pending body's
// socket, so this runs without the lock.
Step make_progress(PendingBody& body, long long now) {
    if (!body.draining) {
        long n = stream_send_file_part_nowait(body.socket, body.file, &body.offset, &body.left);
        if (n == -1) return Step::done;
        if (n > 0) {
            body.sent += static_cast<uint64_t>(n);
            body.deadline_ms = now + body.timeout_ms;
        }
        if (body.left > 0) return Step::waiting;
        // The whole body is on its way. Closing with bytes of the client unread would reset the
        // connection and cut the end of the body: the sending side is shut, and they are drained.
        // The client's bytes are drained as they arrive on the socket, after the end of a secure
        // answer has been said.
        stream_end_answer(body.socket);
        char probe;
        if (socket_peek_nowait(body.socket, &probe, 1) <= 0) return Step::done;
        socket_shutdown_send(body.socket);
        body.draining = true;
        body.answer = watch_answer(body.socket, body.timeout_ms);
        body.deadline_ms = now + drain_ms;
    }
    char scratch[4096];
    for (;;) {
        long got = socket_peek_nowait(body.socket, scratch, sizeof scratch);
        if (got == would_block) return Step::waiting;
        if (got <= 0) return Step::done;
        got = socket_recv(body.socket, scratch, static_cast<size_t>(got));
        if (got <= 0) return Step::done;
        if (!body.answer_left) {
            AnswerState state = answer_state(&body.answer);
            if (state == AnswerState::stalled) return Step::done;
            if (state == AnswerState::on_its_way) {
                body.deadline_ms = now + drain_ms;
                continue;
            }
            body.answer_left = true;
            body.deadline_ms = now + drain_ms;
        }
        body.drained += static_cast<size_t>(got);
        if (body.drained >= most_drained) return Step::done;
    }
}

int sender_thread(void* argument) {
    auto* watch = static_cast<ConnectionWatch*>(argument);
    WatchEvent events[64];
    std::vector<PendingBody> ended;
    for (;;) {
        int timeout_ms = -1;
        ended.clear();
        {
            std::lock_guard lock(sender.mutex);
            if (!sender.running) break;
            long long now = monotonic_ms();
            long long earliest = 0;
            for (auto it = sender.pending.begin(); it != sender.pending.end();) {
                if (it->second.deadline_ms <= now) {
                    connection_watch_remove(watch, it->first);
                    ended.push_back(it->second);
                    it = sender.pending.erase(it);
                    continue;
                }
                if (!earliest || it->second.deadline_ms < earliest) earliest = it->second.deadline_ms;
                ++it;
            }
            sender.next_wake_ms = earliest;
            if (earliest) timeout_ms = static_cast<int>(earliest - now < 3600000 ? earliest - now : 3600000);
        }
        for (PendingBody& body : ended) finish(body);
        if (!ended.empty()) continue;  // reports may have taken a while: look at the time again

        int count = connection_watch_wait(watch, events, 64, timeout_ms);
        long long now = monotonic_ms();
        for (int i = 0; i < count; ++i) {
            PendingBody* body;
            {
                // Only this thread removes pending bodies, so one found here stays until then.
                std::lock_guard lock(sender.mutex);
                auto it = sender.pending.find(events[i].socket);
                if (it == sender.pending.end()) continue;
                body = &it->second;
            }
            if (make_progress(*body, now) == Step::waiting) continue;
            PendingBody done;
            {
                std::lock_guard lock(sender.mutex);
                auto it = sender.pending.find(events[i].socket);
                done = it->second;
                connection_watch_remove(watch, done.socket);
                sender.pending.erase(it);
            }
            finish(done);
        }
        if (count < 0) sleep_ms(10);
    }
    return 0;
}

// Hands a body over; false when the sender does not run or is full.
bool hand_over(const PendingBody& body) {
    std::lock_guard lock(sender.mutex);
    if (!sender.running || sender.pending.size() >= max_pending_bodies) return false;
    sender.pending[body.socket] = body;
    // Added while the socket may already have room again: the watch then reports it at once.
    if (!connection_watch_add_for_sending(sender.watch, body.socket)) {
        sender.pending.erase(body.socket);
        return false;
    }
    if (!sender.next_wake_ms || body.deadline_ms < sender.next_wake_ms) {
        sender.next_wake_ms = body.deadline_ms;
        wake_connection_watch(sender.watch);
    }
    return true;
}

}  // namespace

bool start_body_sender() {
    std::lock_guard lifecycle(sender.lifecycle);
    return start_watch_thread(&sender, sender_thread);
}

void stop_body_sender() {
    std::lock_guard lifecycle(sender.lifecycle);
    // The thread blocks nowhere but in the watch's wait and in the reports of bodies it ends.
    WatchThreadStop stop = stop_watch_thread(&sender);
    if (stop == WatchThreadStop::not_running) return;
    bool ended = stop == WatchThreadStop::ended;
    std::unordered_map<Socket, PendingBody> left;
    ConnectionWatch* watch;
    {
        std::lock_guard lock(sender.mutex);
        left.swap(sender.pending);
        watch = sender.watch;
        sender.watch = nullptr;
    }
    for (auto& [s, body] : left) finish(body);
    // As with the collector: a thread that has not ended may still wait on the watch.
    if (ended) close_connection_watch(watch);
}

// A body this small always fits the socket's send buffer (16 KiB and more) with its head: it is sent
// blocking, which spares a small file the switches to non-blocking mode and back.
constexpr uint64_t small_body = 8 * 1024;
// A client that takes nothing for this long is left to the sender at once ...
constexpr int worker_wait_ms = 20;
// ... and one that keeps taking bytes after at most this long, so that a slow reader holds a worker
// only briefly while a client that reads at full speed gets the body from the worker, in parallel
// with the others: one sender thread copying every large body alone would be their limit.
constexpr long long worker_budget_ms = 250;

bool send_file_body(Socket s, const char* path, uint64_t offset, uint64_t length, unsigned timeout_seconds,
                    const ConnectionEnd& end, uint64_t* sent) {
    *sent = 0;
    if (length == 0) return false;
    int file = open_file_for_sending(path, length);
    if (file < 0) return false;
    PendingBody body{s, file, offset, length, 0, 1000LL * timeout_seconds, 0, false, 0, {}, false, end};
    bool blocking = true;
    if (length > small_body && socket_set_blocking(s, false) == 0) {
        blocking = false;
        long long started = monotonic_ms();
        for (;;) {
            long n = stream_send_file_part_nowait(s, file, &body.offset, &body.left);
            if (n > 0) body.sent += static_cast<uint64_t>(n);
            if (n == -1 || body.left == 0) break;
            long long now = monotonic_ms();
            if (now - started >= worker_budget_ms || socket_wait_writable(s, worker_wait_ms) != 1) {
                body.deadline_ms = now + body.timeout_ms;
                if (hand_over(body)) return true;
                // The sender is full or stopped: the rest is sent here, bounded by the send time-out.
                if (!stream_is_secure(s)) socket_set_blocking(s, true);
                blocking = true;
                break;
            }
        }
    }
    // Blocking sends end when the client takes nothing for the send time-out (set on the socket). A
    // secure connection stays non-blocking and waits as long.
    while (blocking && body.left > 0) {
        long n = stream_send_file_part_nowait(s, file, &body.offset, &body.left);
        if (n == would_block_send && socket_wait_writable(s, static_cast<int>(body.timeout_ms)) == 1) continue;
        if (n <= 0) break;
        body.sent += static_cast<uint64_t>(n);
    }
    close_file_for_sending(file);
    *sent = body.sent;
    return false;
}
