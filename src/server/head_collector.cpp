#include "server/head_collector.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/connection_io.h"
#include "platform/threads.h"
#include "server/connection_stream.h"
#include "server/request_reader.h"
#include "server/watch_thread.h"

namespace {

struct PendingHead {
    AcceptedConnection connection;
    uint64_t order;  // when it came in: the oldest is dropped first
};

struct Collector : WatchThread {
    std::unordered_map<Socket, PendingHead> pending;
    std::map<uint64_t, Socket> by_age;
    std::unordered_map<std::string, size_t> per_address;  // pending heads of each client address
    uint64_t next_order = 0;
    std::deque<AcceptedConnection> ready;
    // The length of `ready`, written under the mutex and read without it: every worker looks for a
    // ready connection before each accept, and with the mutex that look made the whole pool queue up
    // on it for every connection, most of them never collected.
    std::atomic<size_t> ready_count{0};
};

// Never destroyed: a worker that outlives its pool may still look at it while the program ends.
Collector& collector = *new Collector;

// The client's address as one key: an IPv6 peer has no IPv4 number (it is 0 for all of them).
std::string address_key(const AcceptedConnection& connection) {
    if (connection.peer_ipv6[0]) return connection.peer_ipv6;
    return std::string(reinterpret_cast<const char*>(&connection.peer_address), sizeof connection.peer_address);
}

// With the mutex held: forgets a pending head (its socket stays open). Returns the next entry.
std::unordered_map<Socket, PendingHead>::iterator forget(std::unordered_map<Socket, PendingHead>::iterator it) {
    collector.by_age.erase(it->second.order);
    auto count = collector.per_address.find(address_key(it->second.connection));
    if (count != collector.per_address.end() && --count->second == 0) collector.per_address.erase(count);
    return collector.pending.erase(it);
}

// With the mutex held: closes the oldest unfinished head, of `address` only when `only_address`.
// Its client sent part of a head and nothing that made it whole; it gets no answer.
void drop_oldest(bool only_address, const std::string& address) {
    for (const auto& [order, oldest] : collector.by_age) {
        auto it = collector.pending.find(oldest);
        if (only_address && address_key(it->second.connection) != address) continue;
        Socket s = oldest;  // the entry goes with forget
        connection_watch_remove(collector.watch, s);
        forget(it);
        stream_close(s);
        return;
    }
}

// Called with the mutex held.
void make_ready(const AcceptedConnection& connection) {
    connection_watch_remove(collector.watch, connection.socket);
    collector.ready.push_back(connection);
    collector.ready_count.store(collector.ready.size(), std::memory_order_release);
    post_ready_signal(head_ready_signal());
}

// The watch comes as the argument: the shared pointer is cleared by a stop while the thread may still
// be on its way out.
int collector_thread(void* argument) {
    ConnectionWatch* watch = static_cast<ConnectionWatch*>(argument);
    WatchEvent events[64];
    for (;;) {
        int timeout_ms = -1;
        {
            std::lock_guard lock(collector.mutex);
            if (!collector.running) break;
            long long now = monotonic_ms();
            long long earliest = 0;
            for (auto it = collector.pending.begin(); it != collector.pending.end();) {
                long long deadline = it->second.connection.deadline_ms;
                if (deadline && deadline <= now) {
                    // Served with no time left, it is answered like any head that took too long.
                    make_ready(it->second.connection);
                    it = forget(it);
                    continue;
                }
                if (deadline && (!earliest || deadline < earliest)) earliest = deadline;
                ++it;
            }
            collector.next_wake_ms = earliest;
            if (earliest) timeout_ms = static_cast<int>(earliest - now < 3600000 ? earliest - now : 3600000);
        }
        int count = connection_watch_wait(watch, events, 64, timeout_ms);
        if (count > 0) {
            // One lock for all that arrived: the looks never wait (the sockets' bytes are peeked at
            // without blocking), and a worker dropping an old head cannot close a socket between
            // the look and the hand-over.
            std::lock_guard lock(collector.mutex);
            for (int i = 0; i < count; ++i) {
                auto it = collector.pending.find(events[i].socket);
                if (it == collector.pending.end()) continue;
                // A handshake's step goes to a worker: one collector thread signing for every
                // connection would be the limit of HTTPS. The worker never waits on it.
                if (!events[i].closed && !stream_handshake_pending(events[i].socket) && !head_is_ready(events[i].socket))
                    continue;
                AcceptedConnection connection = it->second.connection;
                forget(it);
                make_ready(connection);
            }
        }
        if (count < 0) sleep_ms(10);
    }
    return 0;
}

}  // namespace

ReadySignal* head_ready_signal() {
    static ReadySignal* const signal = create_ready_signal();
    return signal;
}

bool head_is_ready(Socket s) {
    SocketReader reader;
    reader_start(&reader, s, 0);
    return head_is_ready(&reader);
}

bool head_is_ready(SocketReader* reader) {
    // Most heads fit the first look; a longer one is looked at in full, up to one byte beyond the
    // limit, so that serve_connection refuses a head that is too large instead of waiting for it.
    Socket s = reader->socket;
    long got = stream_peek_nowait(s, reader->chunk, sizeof reader->chunk);
    if (got == would_block) return false;
    if (got <= 0) return true;
    // What was looked at is still in the socket: the reader takes it from the chunk.
    reader->peeked = static_cast<size_t>(got);
    if (request_head_arrived(reader->chunk, reader->peeked)) return true;
    if (reader->peeked < sizeof reader->chunk) return false;
    std::vector<char> all(max_request_head_bytes + 1);
    got = stream_peek_nowait(s, all.data(), all.size());
    if (got == would_block) return false;
    if (got <= 0) return true;
    return static_cast<size_t>(got) == all.size() || request_head_arrived(all.data(), static_cast<size_t>(got));
}

bool start_head_collector() {
    std::lock_guard lifecycle(collector.lifecycle);
    if (!head_ready_signal()) return false;
    return start_watch_thread(&collector, collector_thread);
}

void stop_head_collector() {
    std::lock_guard lifecycle(collector.lifecycle);
    // The thread never blocks anywhere but in the watch's wait.
    WatchThreadStop stop = stop_watch_thread(&collector);
    if (stop == WatchThreadStop::not_running) return;
    bool ended = stop == WatchThreadStop::ended;
    std::lock_guard lock(collector.mutex);
    for (const auto& [s, head] : collector.pending) stream_close(s);
    collector.pending.clear();
    collector.by_age.clear();
    collector.per_address.clear();
    for (const AcceptedConnection& connection : collector.ready) {
        take_ready_signal(head_ready_signal());
        stream_close(connection.socket);
    }
    collector.ready.clear();
    collector.ready_count.store(0, std::memory_order_release);
    // A thread that has not ended (a machine stalled for seconds) may still wait on the watch:
    // leaving it open costs two descriptors, closing it under the thread could cost far more.
    if (ended) close_connection_watch(collector.watch);
    collector.watch = nullptr;
}

bool collect_head(const AcceptedConnection& connection) {
    std::lock_guard lock(collector.mutex);
    if (!collector.running) return false;
    // A worker never waits for a head itself while the collector runs: a host that holds many
    // unfinished heads loses its oldest, and when the collector is full, the oldest of all goes.
    std::string address = address_key(connection);
    auto count = collector.per_address.find(address);
    if (count != collector.per_address.end() && count->second >= max_pending_heads_per_address)
        drop_oldest(true, address);
    else if (collector.pending.size() >= max_pending_heads)
        drop_oldest(false, address);
    Socket s = connection.socket;
    long long deadline_ms = connection.deadline_ms;
    if (!connection_watch_add(collector.watch, s)) return false;
    uint64_t order = collector.next_order++;
    collector.pending[s] = PendingHead{connection, order};
    collector.by_age[order] = s;
    ++collector.per_address[address];
    // The collector's wait must end by this deadline too.
    if (deadline_ms && (!collector.next_wake_ms || deadline_ms < collector.next_wake_ms)) {
        collector.next_wake_ms = deadline_ms;
        wake_connection_watch(collector.watch);
    }
    return true;
}

bool take_ready_connection(AcceptedConnection* connection) {
    // A connection made ready after this look also posts the ready signal, which the caller's wait
    // sees: nothing is missed by not taking the lock.
    if (collector.ready_count.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard lock(collector.mutex);
    if (collector.ready.empty()) return false;
    *connection = collector.ready.front();
    collector.ready.pop_front();
    collector.ready_count.store(collector.ready.size(), std::memory_order_release);
    take_ready_signal(head_ready_signal());
    return true;
}
