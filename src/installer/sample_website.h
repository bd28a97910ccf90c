// The one-page sample website an installation can make: "index.html" from a template carried in
// the program, and its three pictures.
#pragma once

#include <cstddef>
#include <string>

struct InstallationManifest;
struct Window;

// The page with its two places filled: the full path of "index.html" first, then the website
// folder, each HTML-escaped (a folder name may hold "<" or "&"). Lines end in LF.
std::string sample_page_text(const char* index_path, const char* website_folder);

// Sets DocRoot to the installation folder's "docroot/" folder, makes it, writes "index.html" and the
// pictures there, noting what it made in `made` when given. Returns 1 on success; 0 when the
// folder or the page cannot be made (a picture that cannot be written is reported and does not
// count as failure).
int create_sample_website(Window* owner, InstallationManifest* made = nullptr);

// Writes folder + name with exactly these bytes, noted in `made` when given; shows "Unable to
// create \"name\"" when it cannot. Returns 1 when written.
int write_data_file(Window* owner, const char* folder, const char* name, size_t size, const unsigned char* bytes,
                    InstallationManifest* made = nullptr);
