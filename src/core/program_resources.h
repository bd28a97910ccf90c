// Where the program finds the files it ships with (the sample website, the help pages): beside the
// program or in a folder above it (a build folder inside the source tree), in share/ambrelle/ of an
// installation, and last in the source folder the build recorded, so that a build made in any
// folder (cmake -B /elsewhere) still finds them before it is installed.
#pragma once

#include <string>

// The folder (with a final "/") named `name` (such as "sample-site" or "help") that holds
// `probe_file`, looked for in resources/NAME/, share/ambrelle/NAME/ and NAME/ beside the program
// and up to four folders above it, then in the source folder's resources/NAME/; "" when none holds it.
std::string find_program_resource(const char* name, const char* probe_file);
