/*
 * Builds the roff text of the manual page sections that go beyond the usage text. settings_section
 * walks the settings table through setting_field_at, prints each name with its range and default
 * or its length, and asks setting_meaning for the wording, which roff escapes.
 * manual_sections_text then appends the fixed sections, which are written as finished roff. Order
 * and limits in the page therefore follow the settings table, while the wording comes from the
 * table here; no current value of a setting is printed.
 */
#include "shell/manual_sections.h"

#include <cstring>

#include "core/server_config.h"
#include "platform/ascii_case.h"

namespace {

struct SettingMeaning {
    const char* name;
    const char* meaning;
};

// Row order has no effect on the page, because settings_section takes its order from the settings
// table and looks each name up here; a row whose name that table lacks is never printed. Meanings
// are plain text: roff adds the escapes, so one typed here by hand would be printed as typed.
constexpr SettingMeaning setting_meanings[] = {
    {"CheckinAtStartup", "link with the directory network when the program starts"},
    {"CheckinAtWSStart", "link when the web server is started"},
    {"CheckinAtConnect", "link when a dial-up connection comes up"},
    {"CheckoutAtExit", "unlink when the program ends"},
    {"CheckoutAtWSStop", "unlink when the web server is stopped"},
    {"StartServerAtStartup", "start the web server when the program starts"},
    {"StartServerAtConnect", "start the web server when a dial-up connection comes up"},
    {"WSPort", "TCP port of the web server (from the next start of the server)"},
    {"NumWSThreads", "number of worker threads (from the next start of the server)"},
    {"WSQueueDepth", "listen backlog (from the next start of the server)"},
    {"AllowCGI", "serve CGI programs from CGIBin under CGIBinSubFolder"},
    {"CGITimeoutValue", "seconds a CGI program may run"},
    {"RestrictAllAccess", "kept and saved only; nothing acts on it"},
    {"LogRequests", "write the access log to LogFilename"},
    {"LogOnlyPages", "log only requests whose answer is text/html"},
    {"AddReferer", "add the Referer to log lines"},
    {"AddUserAgent", "add the User-Agent to log lines"},
    {"DoRDNS", "look up the client's host name for the log"},
    {"LogBuiltInPages", "count and log requests for the built-in pages"},
    {"AllowRemoteUsers", "accept clients other than this computer"},
    {"CheckPassword", "ask for a user name and password (Basic authentication)"},
    {"CheckPasswordPerPage", "ask only for the files and folders of RestrictedURIs"},
    {"AllowDirListings", "list folders that have no index page"},
    {"LastCheckedMajorVersion", "newest version the user chose not to be told about again (major part)"},
    {"LastCheckedMinorVersion", "the same, minor part"},
    {"AskBeforeClosing", "confirm before the desktop program exits"},
    {"BeepOnPageRequest", "beep for every page served"},
    {"CheckedInAtExit", "the program ended while linked"},
    {"LastInfoChecksum", "checksum of the last information message shown"},
    {"LastAlertChecksum", "checksum of the last alert shown"},
    {"DirectConnection", "the connection type chosen at installation"},
    {"ViewLevel", "member directory visibility: 1 listed, 2 not listed"},
    {"TotalHits", "requests counted over all runs"},
    {"PageHits", "pages served over all runs"},
    {"BytesSent", "bytes sent over all runs (32 bits, wrapping)"},
    {"HeaderTimeout", "seconds a client may take to send its request head (0: no limit)"},
    {"ServicePort", "TCP port of the directory service on ServiceHost"},
    {"SendTimeout", "seconds a client may take nothing of an answer before its connection ends"},
    {"CombinedLogFormat", "1: access log lines in the combined format that log tools read"},
    {"LinkRenewMinutes", "minutes after a link at which a linked computer links again (0: never)"},
    {"MapRouterPort", "the server's port on the home router: 0 never, 1 while linked, 2 whenever the server runs"},
    {"FileNotFoundFile", "page sent for 404, or empty"},
    {"UnauthorizedFile", "page sent for 401, or empty"},
    {"Membername", "member name with the directory network"},
    {"Password", "the member's password as a hash, set in the network setup (never shown)"},
    {"DocRoot", "folder of the website"},
    {"CGIBin", "folder of the CGI programs"},
    {"CGIBinSubFolder", "URL prefix of CGI requests, such as /cgi-bin/"},
    {"ServerName", "name shown as the authentication realm"},
    {"LogFilename", "path of the access log (default ~/.local/state/ambrelle/access.log)"},
    {"InstallationFolder", "folder the program is installed in"},
    {"LastRequestDate", "clock text of the last request"},
    {"BrowserExecutable", "browser chosen by the user"},
    {"ServiceHost", "host of the directory service (empty: none, nothing is ever sent)"},
    {"ServiceDomain", "the directory service's name as messages show it"},
    {"PublicURLPrefix", "start of a member's public address"},
    {"ListenAddress", "the one local address to listen on (empty: every address)"},
    {"ServeSecure", "1: serve the website over HTTPS too, on SecurePort"},
    {"SecurePort", "TCP port of HTTPS (443, or 8443 where the program may not bind 443)"},
    {"CertificateFile", "the certificate in PEM with its chain (empty: one the program makes itself)"},
    {"CertificateKeyFile", "its private key in PEM (empty: in CertificateFile)"},
    {"AcmeDirectory", "directory URL of an ACME certificate service (empty: none)"},
    {"AcmeIdentifier", "the DNS name or public address to obtain a certificate for"},
    {"AcmeTrustedRoot", "a PEM root to trust for the ACME service itself (empty: the system's)"},
    {"AcmeTlsAlpn", "1: prove the name on the HTTPS port (TLS-ALPN-01) instead of the plain port"},
};

// A text as roff shows it: a leading dot or quote would be a request, a backslash an escape.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each input character is looked at once, so the backslashes added here are not escaped
        // again: a\b becomes a\eb, and /cgi-bin/ becomes /cgi\-bin/.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // Requests are recognised at the start of a line, so testing the first character is enough
    // while the text has no line break inside. The zero-width \& goes in after the loop, which
    // would otherwise escape its backslash: .htaccess becomes \&.htaccess.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Puts one tagged paragraph per field between a fixed introduction and a fixed paragraph on the
// lists. The result has to end in a line break, because manual_sections_text appends the [EXIT
// STATUS] heading directly and a heading needs its own line.
std::string settings_section() {
    std::string text =
        "[SETTINGS]\n"
        "Every setting is shown by \\fB\\-\\-settings\\fR and \\fB\\-\\-get\\fR \\fINAME\\fR and changed by "
        "\\fB\\-\\-set\\fR \\fINAME\\fR=\\fIVALUE\\fR (letter case ignored), with the checks of the options sheet; "
        "a running copy takes the change at once, and it is in the settings file at once. Numbers take "
        "effect at the next request unless said otherwise.\n";
    SettingField field{};
    // The loop ends when setting_field_at returns false, so no count is kept here and a setting
    // added to the table appears without a change in this function.
    for (size_t i = 0; setting_field_at(&server_config, i, &field); ++i) {
        // .TP takes the next line as the tag and what follows as the indented body, so name, range
        // and default must stay on one line. The name goes in without roff and so must hold no
        // backslash or hyphen.
        text += ".TP\n\\fB" + std::string(field.name) + "\\fR (";
        if (field.number) {
            // A maximum of 0xFFFFFFFF is the full 32-bit range and prints as "number" without
            // bounds. A minimum of 1, a maximum of 65535 and a default of 80 would give "(number,
            // 1 to 65535, default 80)".
            text += field.maximum == 0xFFFFFFFFu ? "number" : "number, " + std::to_string(field.minimum) + " to " +
                                                                  std::to_string(field.maximum);
            text += ", default " + std::to_string(field.fallback) + ")\n";
        } else {
            // One byte of the capacity is left for the terminating null: a 260-byte field is shown
            // as at most 259 bytes.
            text += "text of at most " + std::to_string(field.capacity - 1) + " bytes)\n";
        }
        // A setting without a row above still gets its paragraph; the null has to be replaced
        // before roff makes a std::string of it.
        const char* meaning = setting_meaning(field.name);
        text += roff(meaning ? meaning : "see the options sheet") + "\n";
    }
    // .PP ends the indentation of the last .TP item, so this paragraph starts at the margin again.
    // The loop prints a field as a number or a text; the lists, with their keys and values, are
    // described by hand.
    text +=
        ".PP\n"
        "The lists are \\fBMimeTypes\\fR (extension=type/subtype), \\fBCGIExtensions\\fR (extension=program), "
        "\\fBRestrictedURIs\\fR (path of a file or folder=\"user\",\"user\"), \\fBVirtualFolders\\fR "
        "(/prefix/=folder) and \\fBUsers\\fR (changed with \\fB\\-\\-user\\-add\\fR, \\fB\\-\\-user\\-password\\fR "
        "and \\fB\\-\\-user\\-del\\fR). An entry is set with \\fB\\-\\-set\\fR \\fILIST\\fR/\\fIKEY\\fR=\\fIVALUE\\fR "
        "and removed with an empty \\fIVALUE\\fR.\n";
    return text;
}

// This text does not pass through roff, so its hyphens and font changes carry their escapes
// already, doubled for C++. Adjacent literals join without a separator: a piece must end in \n
// before a .TP, .PP or [SECTION], or the request would run on as words of the line before.
constexpr const char fixed_sections[] =
    "[EXIT STATUS]\n"
    ".TP\n\\fB0\\fR\nthe run ended through its shutdown sequence, or the command succeeded\n"
    ".TP\n\\fB1\\fR\na command failed (its reason is printed), another copy already runs on these settings, "
    "or the console could not serve (the port is taken or needs administrator rights, there is no website "
    "folder, the settings file is damaged) and \\fB\\-\\-wait\\fR was not given\n"
    ".TP\n\\fB2\\fR\nthe command line holds an option or word the program does not know, or an option lacks "
    "its value\n"
    "[SIGNALS]\n"
    ".TP\n\\fBSIGINT\\fR, \\fBSIGTERM\\fR, \\fBSIGHUP\\fR\nrun the shutdown sequence once: stop the server, "
    "save the settings, end with status 0\n"
    ".TP\n\\fBSIGUSR1\\fR\nclose the access log, so that the next line opens \\fBLogFilename\\fR afresh "
    "(what logrotate sends after moving the file)\n"
    ".TP\n\\fBSIGUSR2\\fR, \\fBSIGALRM\\fR, \\fBSIGPIPE\\fR, \\fBSIGXFSZ\\fR\nignored\n"
    ".PP\nSettings and users changed while the program runs are saved at once, and the counters once a "
    "minute while they change, so even \\fBSIGKILL\\fR loses at most a minute of counts.\n"
    "[ENVIRONMENT]\n"
    ".TP\n\\fBAMBRELLE_REGISTRY\\fR\nthe settings file to use instead of the default\n"
    ".TP\n\\fBXDG_CONFIG_HOME\\fR\nfolder of the settings file (default ~/.config)\n"
    ".TP\n\\fBXDG_STATE_HOME\\fR\nfolder of the default access log (default ~/.local/state)\n"
    ".TP\n\\fBXDG_RUNTIME_DIR\\fR\nfolder of the instance socket through which a second copy and the "
    "setting commands reach the running copy; without it, a private folder $TMPDIR/ambrelle\\-UID/\n"
    ".TP\n\\fBDISPLAY\\fR, \\fBWAYLAND_DISPLAY\\fR\nwithout either the program runs in the terminal\n"
    ".TP\n\\fBVISUAL\\fR\nthe editor that shows the access log\n"
    "[FILES]\n"
    ".TP\n\\fI~/.config/ambrelle/registry.reg\\fR\nthe settings, lists and counters (mode 0600); a damaged "
    "file is never written over, and \\fB\\-\\-reset\\-settings\\fR keeps it aside as "
    "registry.reg.corrupt\\-\\fITIME\\fR\n"
    ".TP\n\\fI~/.local/state/ambrelle/access.log\\fR\nthe access log when \\fBLogFilename\\fR names no "
    "other\n"
    ".TP\n\\fI/usr/share/ambrelle/sample\\-site/\\fR\nthe website a first run serves\n"
    "[EXAMPLES]\n"
    ".TP\n\\fBambrelle ~/Public \\-\\-port 8000\\fR\nserve a folder now, until Ctrl+C, without touching "
    "the saved settings\n"
    ".TP\n\\fBambrelle ~/Public \\-\\-bind 127.0.0.1 \\-\\-user anna:secret \\-\\-no\\-listings\\fR\nthe "
    "same, for this computer only, for one user, without folder listings\n"
    ".TP\n\\fBambrelle \\-\\-console \\-\\-log\\-requests\\fR\nserve the saved site in the terminal and "
    "print a line per request\n"
    ".TP\n\\fBambrelle \\-\\-set WSPort=8081\\fR\nchange the port; a running copy uses it from its next "
    "server start\n"
    ".TP\n\\fBambrelle \\-\\-set VirtualFolders/media=/srv/media\\fR\nserve /srv/media/ under /media/\n"
    ".TP\n\\fBambrelle \\-\\-user\\-add anna\\fR\nadd a user; the password is asked for twice\n";

}  // namespace

// Returns the first match from the top, so wsport finds the row of WSPort. The result points to a
// string literal: it stays valid for the whole run and is not to be freed.
const char* setting_meaning(const char* name) {
    for (const SettingMeaning& row : setting_meanings)
        if (ascii_equals_ignoring_case(row.name, name)) return row.meaning;
    return nullptr;
}

std::string manual_sections_text() { return settings_section() + fixed_sections; }
