/*
 * Holds the wording of the help and version output, and answers the options that only want a text
 * printed. The usage and version texts are constants compiled into the program, while the further
 * manual sections come from manual_sections_text(). run_information_option walks the arguments
 * once, writes the text of the first match to standard output and tells by its result whether it
 * did so. It reads no settings and keeps no state between calls. An option added to the program
 * needs its lines in the usage text by hand, since nothing here derives them from the code that
 * parses the options.
 */
#include "shell/program_usage.h"

#include <cstdio>
#include <cstring>

#include "shell/manual_sections.h"

// Laid out the way manual-page generators read a usage text: a "Usage:" line, then options indented
// by two spaces with their description after at least two more.
const char program_usage_text[] =
    "Usage: ambrelle [--console] [--docroot DIR] [--port N] [OPTION]...\n"
    "  or:  ambrelle DIR [--port N] [--user NAME:PASSWORD] [OPTION]...\n"
    "  or:  ambrelle --set NAME=VALUE | --get NAME | --settings | --reset-settings\n"
    "  or:  ambrelle --user-add NAME | --user-password NAME | --user-del NAME | --users\n"
    "  or:  ambrelle --link | --unlink | --check-name NAME | --create-account NAME\n"
    "  or:  ambrelle -b | -c | -u | -su\n"
    "Serves a website folder over HTTP/1.0 from the home computer, with a tray icon and a status\n"
    "window on the desktop, or in the terminal without one. Every setting is also in the options\n"
    "sheet of the desktop program.\n"
    "\n"
    "Options:\n"
    "  --console          run in the terminal, without the desktop (also the mode when there is no\n"
    "                     display); Ctrl+C ends it and saves the settings\n"
    "  --docroot DIR      serve the folder DIR in this run; the saved settings keep their own\n"
    "  --port N           listen on port N (1 to 65535) in this run; a first run keeps it, and the\n"
    "                     folder of --docroot, as its settings\n"
    "  --bind ADDRESS     listen on that address of this computer only (127.0.0.1 or ::1 keeps the\n"
    "                     website to this computer) in this run; the setting ListenAddress does it\n"
    "                     for every run\n"
    "  --wait             when the server cannot start (port in use, no website folder), wait for\n"
    "                     Ctrl+C instead of ending with status 1\n"
    "  --log-requests     print the access-log line of every request on standard output\n"
    "  --serve-anyway     serve even when the settings file was found damaged (it is kept aside and\n"
    "                     the defaults stand in for what could not be read)\n"
    "  DIR                serve the folder DIR now, in the terminal, as a one-off share beside any\n"
    "                     running copy: the saved settings are neither read nor changed; on port\n"
    "                     8080 or the next free one unless --port says\n"
    "  --user NAME:PASSWORD\n"
    "                     a share asks every visitor for this name and password\n"
    "  --no-listings      a share lists no folder that has no index page\n"
    "  --set NAME=VALUE   change a setting, such as --set WSPort=8081 or --set LogRequests=1, with\n"
    "                     the checks of the options sheet; a running copy takes the change at once;\n"
    "                     either way it is in the settings file at once\n"
    "  --set LIST/KEY=VALUE\n"
    "                     add or replace an entry of MimeTypes, CGIExtensions, RestrictedURIs or\n"
    "                     VirtualFolders, such as --set CGIExtensions/php=/usr/bin/php-cgi; an empty\n"
    "                     VALUE removes the entry\n"
    "  --get NAME         print the value of a setting, or the entries of a list\n"
    "  --reset-settings   start afresh from default settings: the settings file (damaged or not) is\n"
    "                     kept aside under a new name, and the next start is a first run\n"
    "  --settings         print every setting and list entry\n"
    "  --user-add NAME    add a user for the password check; the password is asked for twice; a\n"
    "                     running copy takes the users' changes at once, as every setting's\n"
    "  --user-password NAME\n"
    "                     give a user a new password, asked for twice\n"
    "  --user-del NAME    remove a user\n"
    "  --users            list the user names\n"
    "  --link             link the running Ambrelle with the directory network, and print the\n"
    "                     network status it ends with (without one, link from this command)\n"
    "  --unlink           unlink the running Ambrelle (without one, send the unlink a run that\n"
    "                     ended linked left undone)\n"
    "  --check-name NAME  ask the directory service whether the member name NAME is free\n"
    "  --create-account NAME [--password-file FILE]\n"
    "                     create the member account NAME: the password is asked for on the\n"
    "                     terminal without echo (or is the first line of FILE), then a challenge\n"
    "                     question and its answer; the account becomes the member name\n"
    "  -h, --help         print this help and end\n"
    "  --version          print the version and end\n"
    "  --manual-sections  print the manual page's sections on settings, exit status, signals,\n"
    "                     environment, files and examples (what the build gives help2man)\n"
    "\n"
    "Switches (exactly one, and nothing else on the command line):\n"
    "  -b                 first start after an installation: start the server and offer to browse\n"
    "                     the website\n"
    "  -c                 first start after an installation that also offers to set up a member\n"
    "                     account\n"
    "  -u                 uninstall the program\n"
    "  -su                the second stage of the uninstaller\n";

// Both lines end in a newline of their own because fputs adds none; without the last one a
// terminal prompt would follow directly on the text.
const char program_version_text[] = "Ambrelle 1.05\nA personal web server for the home computer.\n";

// The leftmost match wins and ends the scan, so "--version --help" prints the version alone.
// Arguments that match nothing are passed over without a complaint: "--port 8080 --help" still
// prints the help.
int run_information_option(int argc, char** argv) {
    // Starts at 1 because argv[0] is the program's name. With no arguments the loop body does not
    // run and the result is -1.
    for (int i = 1; i < argc; ++i) {
        // Whole arguments are compared, and letter case counts: "-H" and "--help=all" do not
        // match. Single-dash switches such as "-b" fall through as well and are left to the
        // caller.
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            // Written with fputs and not as a printf format, so a percent sign added to the text
            // later would print as it stands.
            std::fputs(program_usage_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(program_version_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--manual-sections") == 0) {
            // The pointer from c_str() is used up within this one statement, so even a string
            // returned by value is still alive while fputs reads it.
            std::fputs(manual_sections_text().c_str(), stdout);
            return 0;
        }
    }
    // No argument matched and nothing was printed. The value differs from the 0 of a printed text,
    // so a caller can tell "done, end with success" from "go on with the start".
    return -1;
}
