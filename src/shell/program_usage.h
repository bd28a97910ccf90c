// The command line's own documentation: the usage text of --help (also the source of the manual
// page) and the version line of --version.
#pragma once

// Every option and switch of the program, as --help prints it.
extern const char program_usage_text[];
// "Ambrelle 1.05" and what it is.
extern const char program_version_text[];

// When argv asks for the help, the version or the manual page's further sections (-h, --help,
// --version or --manual-sections anywhere on it), prints that on standard output and returns 0;
// else -1.
int run_information_option(int argc, char** argv);
