// A request as the server reads it from its end of a connection: the reader, the request's arena,
// and what the request line and the headers are read into.
#pragma once

#include "server/request_reader.h"

struct RequestReading {
    SocketReader reader;
    RequestArena arena = nullptr;
    char line[1000] = {};
    HttpMethod method = UNKNOWN;
    HttpVersion version = HTTP_1_0;
    char* uri = nullptr;
    char* query = nullptr;
    PairList headers = nullptr;

    // The reader gives up `timeout_seconds` after this (0: never).
    explicit RequestReading(Socket server_end, unsigned timeout_seconds = 0) {
        reader_start(&reader, server_end, timeout_seconds);
    }
    ~RequestReading() { arena_destroy(arena); }
    RequestReading(const RequestReading&) = delete;
    RequestReading& operator=(const RequestReading&) = delete;

    int take_request_line() { return read_request_line(&arena, &reader, line, &method, &uri, &query, &version); }
    int take_headers() { return read_headers(&arena, &reader, &headers); }
};
