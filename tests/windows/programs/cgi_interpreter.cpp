// A small script interpreter of the tests' own, for CGIExtensions on Windows: it answers with the
// script's first line, what the server told it, and the request body it was given.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* script = std::fopen(argv[1], "rb");
    if (!script) return 3;
    char line[256] = {};
    if (!std::fgets(line, sizeof line, script)) line[0] = '\0';
    std::fclose(script);
    std::string first = line;
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    std::string body;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) body.append(buffer, got);
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "<unset>");
    };
    std::printf("Content-Type: text/plain\r\n\r\n%s|%s|%s|%s|%s", first.c_str(), variable("REQUEST_METHOD").c_str(),
                variable("QUERY_STRING").c_str(), std::getenv("SystemRoot") ? "SystemRoot" : "no SystemRoot", body.c_str());
    return 0;
}
