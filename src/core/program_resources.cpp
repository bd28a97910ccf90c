#include "core/program_resources.h"

#include "platform/file_io.h"

std::string find_program_resource(const char* name, const char* probe_file) {
    const std::string places[] = {std::string("/resources/") + name + "/", std::string("/share/ambrelle/") + name + "/",
                                  std::string("/") + name + "/"};
    auto holds_probe = [&](const std::string& folder) {
        return file_status((folder + probe_file).c_str(), nullptr);
    };
    char program[4096];
    if (program_file_path(program, sizeof program)) {
        std::string folder = program;
        for (int level = 0; level < 5; ++level) {
            size_t slash = folder.rfind('/');
            if (slash == std::string::npos) break;
            folder.resize(slash);
            for (const std::string& place : places)
                if (holds_probe(folder + place)) return folder + place;
        }
    }
#ifdef AMBRELLE_SOURCE_RESOURCES
    // An uninstalled build in a folder of its own: the resources of the tree it was built from.
    std::string source = std::string(AMBRELLE_SOURCE_RESOURCES) + "/" + name + "/";
    if (holds_probe(source)) return source;
#endif
    return "";
}
