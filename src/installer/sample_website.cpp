#include "installer/sample_website.h"

#include <cstdio>
#include <cstring>

#include "core/server_config.h"
#include "installer/embedded_pictures.h"
#include "installer/folder_making.h"
#include "installer/install_folders.h"
#include "installer/manifest_entries.h"
#include "platform/file_tree.h"
#include "ui/message_hub.h"

// The two "%s" places are filled in order: the page's own path, then the website folder.
static const char sample_page_template[] = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Your Ambrelle Website</title>
<style>
body { margin: 0; font-family: Verdana, Arial, sans-serif; font-size: 15px; color: #203040;
       background: #ffffff url("background.gif") repeat-y; }
td { vertical-align: top; }
h1 { font-size: 28px; color: #1f4f7a; margin-top: 24px; }
h2 { font-size: 18px; color: #1f4f7a; margin: 22px 0 6px 0; }
h2 img { vertical-align: middle; margin-right: 8px; }
p, li { line-height: 1.45; }
code { font-size: 14px; background: #eef4fa; padding: 1px 4px; }
.picture { width: 150px; padding: 24px 10px; text-align: center; }
.text { padding: 8px 32px 32px 24px; max-width: 760px; }
.note { color: #506070; font-size: 13px; }
</style>
</head>
<body>
<table cellspacing="0" cellpadding="0" border="0">
<tr>
<td class="picture"><img src="sunburst.gif" width="140" height="111" alt="Runs from your PC!"></td>
<td class="text">

<h1>Congratulations, you now have your very own website!</h1>

<p>This page is served by Ambrelle, the web server running on your own computer. Anybody on the
Internet can browse this website while you are online and linked to the Ambrelle Network: press the
"Link" button in the Ambrelle window, and your website can be reached at its public address for as
long as you stay linked.</p>

<p>Ambrelle can also link all by itself, every time it starts or whenever a dial-up connection
comes up. Choose what suits you with the "Setup" button in the Ambrelle Network group of the
Ambrelle window.</p>

<p><b>To personalize your website, keep reading...</b></p>

<h2><img src="bullet.gif" width="12" height="22" alt="">Want to change the contents of your website?</h2>
<p>This page is an ordinary HTML file. Open it in any text or HTML editor and make it your own:</p>
<p><code>"%s"</code></p>
<ul>
<li>If you would rather not write HTML by hand, the Ambrelle Network's site-building page
(<code>htmltools/</code> on the service's website) points you to friendly tools that make pages for you.</li>
<li>Already have a website made elsewhere? Copy its files into your website folder, and they are on
the web at once:<br><code>"%s"</code></li>
<li>Or keep your website where it is, and choose its folder on the "General" tab of the Ambrelle
options (the "Options" button of the Ambrelle window).</li>
</ul>

<h2><img src="bullet.gif" width="12" height="22" alt="">Curious to see who has browsed your website?</h2>
<p>Every visit is written to the access log. The "View Log" button of the Ambrelle window opens it,
and the "Logging" tab of the options decides what each line tells you, such as the page that sent
the visitor (the referer) and the browser they used.</p>

<h2><img src="bullet.gif" width="12" height="22" alt="">Want to restrict who can view your website?</h2>
<p>On the "Users" tab of the options you make a list of people, each with a name and a password.
The "Authorization" tab then lets you choose which files and folders only some of them may see, or
ask for a password before anybody sees anything at all.</p>

<h2><img src="bullet.gif" width="12" height="22" alt="">Want to run CGI scripts on your website?</h2>
<p>Ambrelle runs CGI programs and scripts. Put them into the CGI folder named on the "CGI" tab;
visitors reach them under <code>/cgi-bin/</code>, the default prefix. For scripts, tell Ambrelle on
the same tab which interpreter runs which file extension (for example <code>.pl</code> with Perl or
<code>.py</code> with Python).</p>

<h2><img src="bullet.gif" width="12" height="22" alt="">Wondering what else you can do with your website?</h2>
<p>Have a look through the options; among other things you can:</p>
<ul>
<li>map further folders of your computer into your website as virtual folders,</li>
<li>let visitors see the list of files of a folder that has no index page,</li>
<li>show pages of your own when a file is not found or a password is needed,</li>
<li>add file types to the MIME table so that browsers know what your files are,</li>
<li>choose the port your web server listens on, and how many visitors it serves at once,</li>
<li>start the web server, and link, automatically whenever you go online.</li>
</ul>

<p class="note">Ambrelle 1.05. You can delete or replace this page at any time: it is yours.</p>

</td>
</tr>
</table>
</body>
</html>
)";

// Folder names may contain characters that mean something in HTML, and the page shows them as
// text. A single pass over the input keeps the ampersands it puts in from being replaced again:
// "a&b" becomes seven characters, not more. Other bytes, including those of UTF-8 names, pass
// unchanged, which suits the charset the page declares.
static std::string escape_html(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *p;
        }
    }
    return out;
}

// Joins the pieces by hand instead of using printf, so there is no length limit and any other
// percent sign in the template would be copied as it is. The template must hold a "%s" for each
// entry of places, since the search result is used without a test for null.
std::string sample_page_text(const char* index_path, const char* website_folder) {
    const char* places[] = {index_path, website_folder};
    std::string page;
    const char* rest = sample_page_template;
    for (const char* place : places) {
        const char* mark = std::strstr(rest, "%s");
        page.append(rest, mark);
        page += escape_html(place);
        // Goes on behind the two characters of the mark in the template, never in the inserted
        // text; a folder whose name contains "%s" therefore cannot take the next place.
        rest = mark + 2;
    }
    page += rest;
    return page;
}

int write_data_file(Window* owner, const char* folder, const char* name, size_t size, const unsigned char* bytes,
                    InstallationManifest* made) {
    char path[600];
    std::snprintf(path, sizeof path, "%s%s", folder, name);
    if (write_whole_file(path, bytes, size)) {
        if (made) record_made_file(made, path);
        return 1;
    }
    char text[400];
    std::snprintf(text, sizeof text, "Unable to create \"%s\"", name);
    message_box(owner, text, "Create Website", MB_OK | MB_ICONWARNING);
    return 0;
}

int create_sample_website(Window* owner, InstallationManifest* made) {
    char folder[sizeof server_config.DocRoot];
    if (std::snprintf(folder, sizeof folder, sample_website_folder_format, server_config.InstallationFolder) >=
        static_cast<int>(sizeof folder))
        return 0;
    std::memcpy(server_config.DocRoot, folder, sizeof folder);
    if (!make_folder_path(owner, server_config.DocRoot, made)) return 0;
    char index[sizeof folder + 16];
    std::snprintf(index, sizeof index, "%sindex.html", server_config.DocRoot);
    std::string page = sample_page_text(index, server_config.DocRoot);
    if (!write_whole_file(index, page.data(), page.size())) return 0;
    if (made) record_made_file(made, index);
    for (size_t i = 0; i < sample_picture_count; ++i)
        write_data_file(owner, server_config.DocRoot, sample_pictures[i].name, sample_pictures[i].size,
                        sample_pictures[i].bytes, made);
    return 1;
}
