// Relaying a CGI script's answer: its header block, judged line by line, then its body as it comes.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/ascii_case.h"
#include "platform/connection_io.h"
#include "server/cgi_gateway.h"
#include "server/connection_stream.h"
#include "server/response_writer.h"

static constexpr size_t line_capacity = 4096;
static constexpr size_t chunk_size = 4096;
static constexpr int termination_grace_ms = 200;
// Without a process descriptor to wait on, the script's end is noticed at this pace.
static constexpr long long exit_poll_ms = 20;

int evaluate_cgi_headers(Socket s, PairList script_headers, bool body_follows) {
    if (!pair_list_find(script_headers, "content-type")) return 500;
    int code = 200;
    if (pair_list_find(script_headers, "location")) {
        code = 302;
    } else {
        PairNode* status = nullptr;
        for (PairNode* node = script_headers; node && !status; node = node->next)
            if (ascii_equals_ignoring_case(node->key, "status")) status = node;
        if (status) {
            // The value is our own copy in the arena; the cut form is also what gets relayed.
            char* value = const_cast<char*>(status->value);
            if (char* space = std::strchr(value, ' ')) *space = '\0';
            if (value[0] < '0' || value[0] > '9') return 500;
            code = 0;
            for (const char* c = value; *c >= '0' && *c <= '9' && code < 1000; ++c) code = code * 10 + (*c - '0');
            // A status line must carry three digits; anything else cannot be answered as given.
            if (code < 100 || code > 999) return 500;
        }
    }
    if (code == 200 || code == 302) send_response_head(s, code, script_headers, body_follows);
    return code;
}

namespace {

struct Relay {
    const ServerConfig* config;
    RequestArena* arena;
    ChildProcess* child;
    Socket client;
    HttpMethod method;
    long long timeout_ms;
    long long last_activity;
    const char* script_name;

    int status = 200;            // 500 once the answer is known to be broken
    int refused_status = 0;      // a Status code other than 200/302, kept while the script finishes
    bool in_header_block = true;
    bool stop = false;
    bool relayed = false;
    bool client_failed = false;
    bool client_stirred = false;  // the wait saw the client's side of the connection become readable
    char line[line_capacity];
    size_t fill = 0;
    PairList script_headers = nullptr;
    uint64_t body_bytes = 0;

    // The POST body on its way from the client to the script's input.
    uint64_t body_unread = 0;
    char body[chunk_size];
    size_t body_fill = 0;
    size_t body_written = 0;

    // The line of the script's standard error being gathered for the program's own.
    char error_line[1024];
    size_t error_fill = 0;
};

}  // namespace

static void end_header_line(Relay& r) {
    r.line[r.fill] = '\0';
    char* colon = std::strchr(r.line, ':');
    if (!colon || colon == r.line) {
        r.status = 500;
        return;
    }
    *colon = '\0';
    const char* value = colon + 1;
    while (*value == ' ') ++value;
    if (*value == '\0' || !pair_list_add(r.arena, &r.script_headers, r.line, value)) r.status = 500;
    r.fill = 0;
}

// `body_waiting`: the rest of the chunk that held the empty line is not empty.
static void end_header_block(Relay& r, bool body_waiting) {
    r.in_header_block = false;
    // The head of a GET whose body already waits goes out in the same packet as the body's first
    // bytes: one send the client has to wake up for instead of two. A head with nothing behind it
    // yet goes at once, however long the script then takes.
    int code = evaluate_cgi_headers(r.client, r.script_headers, body_waiting && r.method != HEAD);
    if (code == 200 || code == 302) {
        r.relayed = true;
        if (r.method == HEAD) r.stop = true;
    } else if (code == 500) {
        r.status = 500;
    } else {
        r.refused_status = code;
    }
}

static void send_body(Relay& r, const char* data, size_t n) {
    if (r.client_failed) return;
    long sent = stream_send_all_within(r.client, data, n, static_cast<int>(r.timeout_ms));
    if (sent > 0) r.body_bytes += static_cast<uint64_t>(sent);
    if (sent < 0 || static_cast<size_t>(sent) < n) {
        // The client is gone or takes nothing: nobody reads what the script still writes, and a
        // script that streams forever would otherwise hold this worker for good.
        r.client_failed = true;
        r.stop = true;
    }
}

// Takes one chunk of the script's output.
static void take_output(Relay& r, const char* data, size_t n) {
    size_t i = 0;
    while (i < n && r.in_header_block && r.status == 200) {
        char c = data[i++];
        if (c == '\n') {
            if (r.fill == 0) end_header_block(r, i < n);
            else end_header_line(r);
        } else if (c != '\r') {
            if (r.fill + 1 >= line_capacity) r.status = 500;  // no header line fills the buffer
            else r.line[r.fill++] = c;
        }
    }
    if (i < n && !r.in_header_block && r.status == 200 && r.relayed && !r.stop) send_body(r, data + i, n - i);
}

// Reads whatever output is waiting, while the answer is still good, up to `budget` bytes.
static void drain_output(Relay& r, size_t budget) {
    char chunk[chunk_size];
    while (r.child->output >= 0 && r.status == 200 && !r.stop && budget > 0) {
        long n = pipe_read(r.child->output, chunk, budget < sizeof chunk ? budget : sizeof chunk);
        if (n == -2) return;
        if (n <= 0) {
            pipe_close(&r.child->output);
            return;
        }
        budget -= static_cast<size_t>(n);
        r.last_activity = monotonic_ms();
        // After a refusing Status the rest is read only to let the script finish its writing.
        if (r.refused_status == 0) take_output(r, chunk, static_cast<size_t>(n));
    }
}

// Writes the gathered error line to the program's standard error in one write, after the script's
// name; control bytes are shown as \xNN, so a script cannot drive the terminal.
static void emit_error_line(Relay& r) {
    if (r.error_fill == 0) return;
    static constexpr char hex[] = "0123456789abcdef";
    char text[sizeof r.error_line * 4 + 300];
    int n = std::snprintf(text, 300, "ambrelle: %s: ", r.script_name && r.script_name[0] ? r.script_name : "CGI");
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (length >= 300) length = 299;
    for (size_t i = 0; i < r.error_fill; ++i) {
        auto byte = static_cast<unsigned char>(r.error_line[i]);
        if ((byte < 32 && byte != '\t') || byte == 127) {
            text[length++] = '\\';
            text[length++] = 'x';
            text[length++] = hex[byte >> 4];
            text[length++] = hex[byte & 15];
        } else {
            text[length++] = static_cast<char>(byte);
        }
    }
    text[length++] = '\n';
    std::fwrite(text, 1, length, stderr);
    r.error_fill = 0;
}

// Passes on what the script wrote to its standard error, line by line; never part of the answer.
// Read whatever the state of the answer, so that a chatty script never blocks on a full pipe.
static void drain_errors(Relay& r, size_t budget) {
    char chunk[chunk_size];
    while (r.child->errors >= 0 && budget > 0) {
        long n = pipe_read(r.child->errors, chunk, budget < sizeof chunk ? budget : sizeof chunk);
        if (n == -2) return;
        if (n <= 0) {
            pipe_close(&r.child->errors);
            emit_error_line(r);
            return;
        }
        budget -= static_cast<size_t>(n);
        for (long i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                emit_error_line(r);
            } else if (chunk[i] != '\r') {
                r.error_line[r.error_fill++] = chunk[i];
                if (r.error_fill == sizeof r.error_line) emit_error_line(r);
            }
        }
    }
}

// Moves as much of the POST body as the client and the script allow without waiting.
static void pump_body(Relay& r) {
    for (;;) {
        if (r.body_written < r.body_fill && r.child->input >= 0) {
            long put = pipe_write(r.child->input, r.body + r.body_written, r.body_fill - r.body_written);
            if (put == -2) return;
            if (put < 0) {
                // The script wants no more input; the rest is still taken off the connection so
                // that closing it later does not reset the answer on its way to the client.
                pipe_close(&r.child->input);
            } else {
                r.body_written += static_cast<size_t>(put);
                r.last_activity = monotonic_ms();
            }
            continue;
        }
        r.body_fill = r.body_written = 0;
        if (r.body_unread == 0) {
            pipe_close(&r.child->input);
            return;
        }
        if (stream_wait_readable(r.client, 0) != 1) return;
        size_t want = r.body_unread < chunk_size ? static_cast<size_t>(r.body_unread) : chunk_size;
        long got = stream_recv(r.client, r.body, want);
        if (got <= 0) {
            r.body_unread = 0;
            continue;
        }
        r.body_unread -= static_cast<uint64_t>(got);
        r.last_activity = monotonic_ms();
        if (r.child->input >= 0) r.body_fill = static_cast<size_t>(got);
    }
}

// Once the whole request is in, the client's side speaks only when the client leaves (its end of
// the connection, or an error) or sends stray bytes, which are dropped as the careful close would
// drop them. A client that left reads nothing more: the script is ended at once instead of running
// on, silent or not, until its time-out with a worker held for it.
static void look_at_client(Relay& r) {
    r.client_stirred = false;
    char chunk[chunk_size];
    long n = stream_peek_nowait(r.client, chunk, sizeof chunk);
    if (n == would_block) return;
    if (n > 0 && stream_recv(r.client, chunk, static_cast<size_t>(n)) > 0) return;
    r.client_failed = true;
    r.stop = true;
}

static void wait_for_progress(Relay& r) {
    long long left = r.timeout_ms - (monotonic_ms() - r.last_activity);
    if (left < 0) left = 0;
    if (r.child->pidfd < 0 && left > exit_poll_ms) left = exit_poll_ms;
    bool body_pending = r.body_written < r.body_fill && r.child->input >= 0;
    // The client is watched for its body while it has one to send, and for its leaving afterwards.
    bool watch_client = r.body_unread == 0 || !body_pending;
    WaitItem items[5] = {
        {r.child->output, true, false, false, false},
        {r.child->errors, true, false, false, false},
        {body_pending ? r.child->input : -1, false, true, false, false},
        {watch_client ? socket_wait_fd(r.client) : -1, true, false, false, false},
        {r.child->pidfd, true, false, false, false},
    };
    // Bytes a secure connection has read already are waiting for us whatever the socket says.
    bool waiting = watch_client && stream_has_buffered(r.client);
    wait_for_items(items, 5, waiting ? 0 : static_cast<int>(left));
    r.client_stirred = (items[3].readable || waiting) && r.body_unread == 0;
}

CgiResult relay_cgi_output(const ServerConfig& config, RequestArena* arena, ChildProcess* child, Socket s,
                           HttpMethod method, uint64_t body_length, const char* script_name) {
    uint32_t seconds = config.CGITimeoutValue;
    if (seconds < 1) seconds = 1;
    if (seconds > 120) seconds = 120;
    // The relay's state holds two 4096-byte buffers; it lives in the arena, not on a worker's stack.
    auto* r = static_cast<Relay*>(arena_alloc(arena, sizeof(Relay)));
    if (!r) {
        child_process_terminate(child, termination_grace_ms);
        return CgiResult{500, false, nullptr, 0};
    }
    new (r) Relay{&config, arena, child, s, method, seconds * 1000LL, monotonic_ms(), script_name};
    r->body_unread = body_length;

    for (;;) {
        // The state is taken before the pipe is drained: all a script wrote before it ended is
        // relayed before its end is acted upon.
        bool ended = child_process_has_ended(child);
        // Once the script has ended, everything it wrote sits in the pipe, which holds no more than
        // its capacity: reading that much relays all of it, even while a helper it left running
        // keeps writing into the same pipe.
        size_t budget = SIZE_MAX;
        if (ended && child->output >= 0) budget = pipe_capacity(child->output);
        drain_output(*r, budget);
        drain_errors(*r, ended && child->errors >= 0 ? pipe_capacity(child->errors) : SIZE_MAX);
        if (!ended) pump_body(*r);
        if (!ended && r->client_stirred) look_at_client(*r);
        if (ended) break;
        bool silent = monotonic_ms() - r->last_activity >= r->timeout_ms;
        if (r->status != 200 || r->stop || silent) {
            if (child_process_has_ended(child)) continue;  // it ended meanwhile: finish as ended
            child_process_terminate(child, termination_grace_ms);
            emit_error_line(*r);
            bool head_done = r->stop && r->relayed && r->status == 200;
            return CgiResult{head_done ? 200 : 500, r->relayed, nullptr, r->body_bytes};
        }
        wait_for_progress(*r);
    }

    emit_error_line(*r);
    if (r->status != 200 || r->in_header_block) return CgiResult{500, r->relayed, nullptr, r->body_bytes};
    int status = r->refused_status ? r->refused_status : 200;
    return CgiResult{status, r->relayed, pair_list_find(r->script_headers, "content-type"), r->body_bytes};
}
