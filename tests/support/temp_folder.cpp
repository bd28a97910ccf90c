#include "support/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

const std::string& system_temporary_folder() {
    static const std::string folder = std::filesystem::temp_directory_path().string();
    return folder;
}

}  // namespace

TempFolder::TempFolder(const std::string& stem) {
    std::string pattern = system_temporary_folder() + "/" + stem + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder " + pattern);
    path_ = pattern;
    maker_ = ::getpid();
}

TempFolder::~TempFolder() {
    if (::getpid() != maker_) return;
    std::error_code ignored;
    // A test may have taken its own rights on the folder away (to see a write fail, say).
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}
