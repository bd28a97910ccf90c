// A folder of one test's own: made empty under the system's temporary folder with a name no other
// test shares, and removed with everything in it when the object goes (by the process that made it:
// a forked child that ends through destructors leaves its parent's folder alone).
#pragma once

#include <string>

class TempFolder {
public:
    // The name starts with `stem`. The temporary folder is the system's as it was when the first
    // TempFolder was made, so a test that points TMPDIR elsewhere (into its own folder, say) does not
    // move the next test's. Throws when the folder cannot be made, which fails the test that wanted it.
    explicit TempFolder(const std::string& stem = "ambrelle-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path, without a final "/".
    const std::string& path() const { return path_; }
    // A path inside the folder: folder / "a/b.txt".
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
    long maker_;  // the process that made it
};
