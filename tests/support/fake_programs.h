// Stand-ins for the user's programs (the desktop's opener, a browser, an editor): small scripts in a
// temporary folder that write their arguments into a file and exit with a chosen code, so that no
// test ever opens a real browser.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_folder.h"

class FakePrograms {
public:
    // Writes a program that records its arguments, one per line, in <name>.log and exits with code.
    std::string make(const std::string& name, int code) {
        std::string path = folder + "/" + name;
        // The marker file appears only once the arguments are written, so a reader never sees half.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << path << ".log'\n: > '" << path
                            << ".done'\nexit " << code << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // The arguments the program received so far; waits up to two seconds for the first call.
    std::string calls(const std::string& name, bool wait = true) const {
        std::string log = folder + "/" + name + ".log";
        std::string done = folder + "/" + name + ".done";
        for (int i = 0; wait && i < 200 && !std::filesystem::exists(done); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempFolder temp{"ambrelle-programs"};
    std::string folder = temp.path();
};
