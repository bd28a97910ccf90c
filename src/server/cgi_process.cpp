// Choosing how a CGI script runs, starting it and feeding it its request.
#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/file_io.h"
#include "server/cgi_gateway.h"
#include "server/connection_stream.h"

static constexpr int max_command_words = 64;

const char* find_script_interpreter(RequestArena* arena, const char* script_path) {
    std::FILE* file = std::fopen(script_path, "r");
    if (!file) return nullptr;
    char line[302] = {};
    bool has_marker = std::fgetc(file) == '#' && std::fgetc(file) == '!';
    if (has_marker && !std::fgets(line, 300, file)) line[0] = '\0';
    std::fclose(file);
    if (!has_marker) return nullptr;
    line[std::strcspn(line, "\r\n")] = '\0';
    const char* start = line;
    while (*start == ' ' || *start == '\t') ++start;
    return arena_strdup(arena, start);
}

int split_command_text(RequestArena* arena, const char* text, const char** args, int capacity) {
    size_t length = std::strlen(text);
    // No word is longer than the text, so one buffer of its size serves every word in turn.
    auto* word = static_cast<char*>(arena_alloc(arena, length + 1));
    if (!word) return -1;
    int count = 0;
    const char* c = text;
    for (;;) {
        while (*c == ' ' || *c == '\t') ++c;
        if (*c == '\0') return count;
        size_t n = 0;
        while (*c != '\0' && *c != ' ' && *c != '\t') {
            if (*c == '\'') {
                const char* end = std::strchr(c + 1, '\'');
                if (!end) return -1;
                std::memcpy(word + n, c + 1, static_cast<size_t>(end - c - 1));
                n += static_cast<size_t>(end - c - 1);
                c = end + 1;
            } else if (*c == '"') {
                for (++c; *c != '"'; ++c) {
                    if (*c == '\0') return -1;
                    if (*c == '\\' && (c[1] == '"' || c[1] == '\\' || c[1] == '$' || c[1] == '`')) ++c;
                    word[n++] = *c;
                }
                ++c;
            } else if (*c == '\\' && c[1] != '\0') {
                word[n++] = c[1];
                c += 2;
            } else {
                word[n++] = *c++;
            }
        }
        if (count == capacity) return -1;
        args[count] = arena_strndup(arena, word, n);
        if (!args[count]) return -1;
        ++count;
    }
}

// The file name's extension (after its last "."), or null when the name has none.
static const char* script_extension(const char* script_path) {
    const char* name = std::strrchr(script_path, '/');
    name = name ? name + 1 : script_path;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : nullptr;
}

// The argument vector for the script: the interpreter's words, then the script path as one word of
// its own (never split, so nothing in a URL can add arguments). Null when there is no way to run it.
static const char** script_command(const ServerConfig& config, RequestArena* arena,
                                   const char* script_path) {
    const char* extension = script_extension(script_path);
    const char* interpreter = nullptr;
    bool direct = false;
    if (extension && (ascii_equals_ignoring_case(extension, "exe") || ascii_equals_ignoring_case(extension, "com") ||
                      ascii_equals_ignoring_case(extension, "bat"))) {
        direct = true;
    } else {
        if (extension) interpreter = pair_list_find(config.CGIExtensions, extension);
        if (!interpreter) interpreter = find_script_interpreter(arena, script_path);
        // Programs here carry no extension; the execute permission says the file runs by itself.
        if (!interpreter && file_is_executable(script_path)) direct = true;
    }
    if (!direct && !interpreter) return nullptr;

    auto* argv = static_cast<const char**>(arena_alloc(arena, sizeof(const char*) * (max_command_words + 2)));
    if (!argv) return nullptr;
    int count = 0;
    if (interpreter) {
        count = split_command_text(arena, interpreter, argv, max_command_words);
        if (count <= 0) return nullptr;  // an empty "#!" line names no program
    }
    argv[count++] = script_path;
    argv[count] = nullptr;
    return argv;
}

// The environment block as the pointer vector that process creation takes.
static const char** environment_vector(RequestArena* arena, const char* block) {
    size_t count = 0;
    for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) ++count;
    auto* envp = static_cast<const char**>(arena_alloc(arena, sizeof(const char*) * (count + 1)));
    if (!envp) return nullptr;
    size_t i = 0;
    for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) envp[i++] = entry;
    envp[i] = nullptr;
    return envp;
}

// Leading decimal digits; a value without digits counts as 0, and an absurd one saturates.
static uint64_t content_length_value(const char* text) {
    uint64_t value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
        if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    return value;
}

CgiResult run_cgi_request(const ServerConfig& config, RequestArena* arena, Socket s, HttpMethod method,
                          HttpVersion version, const char* request_target, const char* query, PairList headers,
                          const CgiTarget& target, const char* user) {
    CgiResult failed{500, false, nullptr, 0};
    PairList environment = nullptr;
    if (!build_cgi_environment(config, arena, s, method, version, query, headers, target, user, &environment,
                               request_target))
        return failed;

    uint64_t body_length = 0;
    if (method == POST) {
        const char* length_text = pair_list_find(headers, "Content-Length");
        if (!length_text) return CgiResult{400, false, nullptr, 0};
        body_length = content_length_value(length_text);
    }

    if (std::strchr(target.script_path, '"')) return failed;
    // The script starts inside CGIBin, where a path relative to the server's own folder would no
    // longer lead to it.
    const char* script_path = target.script_path;
    if (script_path[0] != '/') {
        constexpr size_t capacity = 4096;
        auto* absolute = static_cast<char*>(arena_alloc(arena, capacity));
        if (!absolute || !absolute_path(script_path, absolute, capacity)) return failed;
        script_path = absolute;
    }
    const char** argv = script_command(config, arena, script_path);
    if (!argv) return failed;
    const char* block = make_environment_block(arena, environment, nullptr);
    const char** envp = block ? environment_vector(arena, block) : nullptr;
    if (!envp) return failed;

    ChildProcess child{};
    if (!child_process_start(argv, envp, config.CGIBin, &child)) return failed;

    if (method == POST && body_length == 0) {
        // Some clients follow an empty POST with a stray line end; take it off the connection so
        // that closing it does not reset what the script answers.
        char discard[4096];
        if (stream_wait_readable(s, 0) == 1) stream_recv(s, discard, sizeof discard);
    }
    // Scripts without a body to read see the end of their input at once.
    if (body_length == 0) pipe_close(&child.input);

    CgiResult result = relay_cgi_output(config, arena, &child, s, method, body_length, target.script_name);
    child_process_close(&child);
    return result;
}
