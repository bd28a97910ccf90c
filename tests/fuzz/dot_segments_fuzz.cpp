// collapse_dot_segments is what keeps a URL path inside the website. Compared with a model: a URI
// is accepted only when every ".." in it is a whole segment between two slashes that steps back
// over a segment that exists, and the result is the path with those steps taken.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/url_paths.h"

namespace {

// The model's answer: false to refuse, else true with the collapsed path.
bool model(const std::string& uri, std::string* result) {
    if (uri.find("..") == std::string::npos) {
        *result = uri;
        return true;
    }
    if (uri.size() >= 260) return false;
    for (size_t i = uri.find(".."); i != std::string::npos; i = uri.find("..", i + 1))
        if (i == 0 || uri[i - 1] != '/' || i + 2 >= uri.size() || uri[i + 2] != '/') return false;
    std::vector<std::string> kept;
    size_t start = 1;
    for (;;) {
        size_t slash = uri.find('/', start);
        std::string segment = uri.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..") {
            if (kept.empty()) return false;
            kept.pop_back();
        } else {
            kept.push_back(segment);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    *result = "";
    for (const std::string& segment : kept) *result += "/" + segment;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string uri = "/" + std::string(reinterpret_cast<const char*>(data), size);
    uri = uri.substr(0, uri.find('\0'));
    std::string buffer = uri;
    int accepted = collapse_dot_segments(buffer.data());
    std::string collapsed = buffer.c_str();
    std::string expected;
    bool model_accepts = model(uri, &expected);
    if (accepted != (model_accepts ? 1 : 0)) abort();
    if (accepted && collapsed != expected) abort();
    // A collapsed path has nothing left to collapse.
    bool ends_in_step = collapsed.size() >= 3 && collapsed.compare(collapsed.size() - 3, 3, "/..") == 0;
    if (accepted && (collapsed.find("/../") != std::string::npos || ends_in_step)) abort();
    return 0;
}
