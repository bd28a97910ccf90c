// The options sheet of the real desktop program on a private X display, driven from outside with
// xdotool as a user would: a MIME mapping and a user with a restricted folder are added and OK is
// pressed; the running server answers with them at once, without a restart.
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/dialog_layouts.h"
#include "shell/options/options_layouts.h"
#include "support/desktop_program.h"
#include "support/e2e.h"
#include "support/xvfb_display.h"
#include "ui/wx/testing/screen_capture.h"

namespace {

using namespace std::chrono_literals;

// Runs xdotool on the display and returns what it printed; "" when it failed.
std::string xdotool(const std::string& display, const std::vector<std::string>& arguments) {
    int code = 0;
    std::string text = run_xdotool(display, arguments, &code);
    return code == 0 ? text : "";
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window of that exact name, waiting up to 10 s for it to appear.
bool find_window(const std::string& display, const std::string& name, Geometry* geometry) {
    for (int i = 0; i < 200; ++i) {
        std::string ids = xdotool(display, {"search", "--name", "^" + name + "$"});
        std::istringstream list(ids);
        std::string id;
        while (list >> id) {
            std::string shell = xdotool(display, {"getwindowgeometry", "--shell", id});
            Geometry g;
            std::istringstream lines(shell);
            std::string line;
            while (std::getline(lines, line)) {
                auto value = [&](const char* key) { return std::atoi(line.c_str() + std::strlen(key)); };
                if (line.rfind("X=", 0) == 0) g.x = value("X=");
                if (line.rfind("Y=", 0) == 0) g.y = value("Y=");
                if (line.rfind("WIDTH=", 0) == 0) g.width = value("WIDTH=");
                if (line.rfind("HEIGHT=", 0) == 0) g.height = value("HEIGHT=");
            }
            // The toolkit keeps a tiny hidden window of the program's name; the real one is large.
            if (g.width > 50) {
                *geometry = g;
                return true;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool window_gone(const std::string& display, const std::string& name) {
    for (int i = 0; i < 200; ++i) {
        if (xdotool(display, {"search", "--name", "^" + name + "$"}).empty()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

const ControlLayout& control_of(const DialogLayout& layout, int control) {
    for (size_t i = 0; i < layout.control_count; ++i)
        if (layout.controls[i].id == control) return layout.controls[i];
    ADD_FAILURE() << "no control " << control << " in layout " << layout.id;
    return layout.controls[0];
}

// Clicks a control of a dialog (at `x_du` dialog units into it, or its middle): the dialog's client
// area is its whole window (no window manager runs), so the scale comes from the window's size and
// the layout's size in dialog units.
void click_control(const std::string& display, const Geometry& g, const DialogLayout& layout, int control,
                   int x_du = -1) {
    const ControlLayout& c = control_of(layout, control);
    int x = g.x + (c.x + (x_du < 0 ? c.width / 2 : x_du)) * g.width / layout.width;
    int y = g.y + (c.y + c.height / 2) * g.height / layout.height;
    xdotool(display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(150ms);
}

void keys(const std::string& display, const std::vector<std::string>& names) {
    std::vector<std::string> arguments{"key", "--delay", "60"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    xdotool(display, arguments);
    std::this_thread::sleep_for(300ms);
}

std::vector<unsigned char> picture(const Geometry& g) {
    std::vector<unsigned char> rgb;
    capture_screen_rgb(g.x, g.y, g.width, g.height, &rgb);
    return rgb;
}

// Waits until the window's picture differs from `before` and then stays the same for 200 ms: the
// program has handled the key or click and drawn what followed. False after `timeout`.
bool wait_for_change(const Geometry& g, const std::vector<unsigned char>& before, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<unsigned char> last = before;
    bool changed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        std::vector<unsigned char> now = picture(g);
        if (changed && now == last) return true;
        changed = changed || now != before;
        last = std::move(now);
    }
    return false;
}

// A window just shown: waits until two pictures 150 ms apart agree (a caret's blink may keep it
// changing a little longer; up to 5 s).
void wait_until_drawn(const Geometry& g) {
    std::vector<unsigned char> last = picture(g);
    for (int i = 0; i < 33; ++i) {
        std::this_thread::sleep_for(150ms);
        std::vector<unsigned char> now = picture(g);
        if (!now.empty() && now == last) return;
        last = std::move(now);
    }
}

// One key on the sheet, waiting until it shows its effect (a page or the focus moves). A key sent
// while the program was still giving the keyboard back to the sheet is lost without a trace, and is
// sent again.
bool sheet_key(const std::string& display, const Geometry& sheet, const std::string& key) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<unsigned char> before = picture(sheet);
        xdotool(display, {"key", key});
        if (wait_for_change(sheet, before, 5s)) return true;
    }
    return false;
}

bool sheet_keys(const std::string& display, const Geometry& sheet, const std::vector<std::string>& names) {
    for (const std::string& key : names)
        if (!sheet_key(display, sheet, key)) return false;
    return true;
}

void type(const std::string& display, const std::string& text) {
    xdotool(display, {"type", "--delay", "15", text});
}

TEST(OptionsSheetDesktop, MimeTypeAndRestrictedUserTakeEffectWithoutARestart) {
    if (!XvfbDisplay::installed() || !xdotool_installed())
        GTEST_SKIP() << "Xvfb or xdotool is not installed: the desktop options sheet is not tested";
    // No tray host: the main window shows at start, where the user's hands can reach it.
    XvfbDisplay screen;
    ASSERT_TRUE(screen.start(false));
    const std::string& display = screen.display;
    e2e::Site site;
    std::filesystem::create_directories(site.home + "/run");
    site.write_file("page.xyz", "xyz page");
    site.write_file("secret/data.txt", "secret data");
    int port = e2e::free_loopback_port();
    site.write_settings(e2e::default_settings(site, port)
                            .set("MajorVersion", 1)
                            .set("MinorVersion", 5)
                            .set("CheckPassword", 1)
                            .set("CheckPasswordPerPage", 1));
    pid_t program = start_desktop_copy(site, display, "program");
    // A test that stops half-way does not leave the program behind.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } left_running{program};
    bool up = false;
    for (int i = 0; i < 1500 && !up; ++i) {
        std::this_thread::sleep_for(10ms);
        if (int s = e2e::connect_loopback(port); s >= 0) {
            close(s);
            up = true;
        }
    }
    ASSERT_TRUE(up) << site.read_text(site.folder + "/program.txt");
    EXPECT_EQ(e2e::get(port, "/page.xyz").header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(e2e::get(port, "/secret/data.txt").status, 200);

    // The main window's "Options..." button. Its menu bar sits above the client area, so the
    // button is found from the window's bottom edge, with the font's cell 17 / 16 as tall as wide
    // in dialog units.
    Geometry main;
    ASSERT_TRUE(find_window(display, "Ambrelle 1.05", &main));
    wait_until_drawn(main);
    const ControlLayout& options = control_of(main_window_layout, control_options_button);
    int scale_x = main.width * 1000 / main_window_layout.width;
    int scale_y = scale_x * 17 / 16;
    int from_bottom = main_window_layout.height - (options.y + options.height / 2);
    xdotool(display, {"mousemove", std::to_string(main.x + (options.x + options.width / 2) * scale_x / 1000),
                      std::to_string(main.y + main.height - from_bottom * scale_y / 1000), "click", "1"});
    Geometry sheet;
    ASSERT_TRUE(find_window(display, "Webserver Options", &sheet)) << "the sheet did not open";
    wait_until_drawn(sheet);

    // A click inside the General page puts the keyboard there; Ctrl+PageDown moves between tabs, and
    // the first Tab from a list page's list box reaches its Add button.
    std::vector<unsigned char> before = picture(sheet);
    xdotool(display, {"mousemove", std::to_string(sheet.x + sheet.width / 3), std::to_string(sheet.y + sheet.height / 2),
                      "click", "1"});
    wait_for_change(sheet, before, 5s);
    ASSERT_TRUE(sheet_keys(display, sheet, {"ctrl+Next", "ctrl+Next", "Tab"}));  // Users, its Add button
    keys(display, {"space"});
    Geometry editor;
    ASSERT_TRUE(find_window(display, "Authorized User", &editor));
    wait_until_drawn(editor);
    click_control(display, editor, user_editor_layout, control_user_name);
    type(display, "eve");
    click_control(display, editor, user_editor_layout, control_user_password);
    type(display, "eve-pw");
    click_control(display, editor, user_editor_layout, IDOK);
    ASSERT_TRUE(window_gone(display, "Authorized User"));

    ASSERT_TRUE(sheet_keys(display, sheet, {"ctrl+Next", "Tab", "Tab", "Tab", "Tab"}));  // Authorization, Add
    keys(display, {"space"});
    ASSERT_TRUE(find_window(display, "Restricted file or folder", &editor));
    wait_until_drawn(editor);
    click_control(display, editor, restricted_entry_editor_layout, control_restrict_folder, 20);
    click_control(display, editor, restricted_entry_editor_layout, control_restricted_folder);
    type(display, site.docroot + "secret");
    click_control(display, editor, restricted_entry_editor_layout, control_denied_users, 20);
    click_control(display, editor, restricted_entry_editor_layout, control_allow_user);
    click_control(display, editor, restricted_entry_editor_layout, IDOK);
    ASSERT_TRUE(window_gone(display, "Restricted file or folder")) << "the restricted entry was refused";

    ASSERT_TRUE(sheet_keys(display, sheet, {"ctrl+Next", "ctrl+Next", "Tab"}));  // Logging, Mime, Add
    keys(display, {"space"});
    ASSERT_TRUE(find_window(display, "Extension to Mime Type Mapping", &editor));
    wait_until_drawn(editor);
    click_control(display, editor, mime_mapping_editor_layout, control_mime_extension);
    type(display, ".xyz");
    click_control(display, editor, mime_mapping_editor_layout, control_mime_type);
    type(display, "text/x-ambrelle");
    click_control(display, editor, mime_mapping_editor_layout, IDOK);
    ASSERT_TRUE(window_gone(display, "Extension to Mime Type Mapping"));

    // OK: the third button from the right at the sheet's bottom.
    xdotool(display, {"mousemove", std::to_string(sheet.x + sheet.width - 231), std::to_string(sheet.y + sheet.height - 24),
                      "click", "1"});
    ASSERT_TRUE(window_gone(display, "Webserver Options")) << "the sheet stayed open";

    e2e::Answer page = e2e::get(port, "/page.xyz");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/x-ambrelle");
    EXPECT_EQ(e2e::get(port, "/secret/data.txt").status, 401);
    EXPECT_EQ(e2e::get(port, "/secret/data.txt", {"Authorization: Basic ZXZlOndyb25n"}).status, 401);  // eve:wrong
    e2e::Answer allowed = e2e::get(port, "/secret/data.txt", {"Authorization: Basic ZXZlOmV2ZS1wdw=="});  // eve:eve-pw
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(allowed.body, "secret data");

    kill(program, SIGTERM);
    int code = wait_exit(program, 20s);
    EXPECT_EQ(code, 0) << site.read_text(site.folder + "/program.txt");
    if (code != -1) left_running.pid = 0;
    std::string saved = site.saved_registry();
    EXPECT_NE(saved.find("\"xyz\"=\"text/x-ambrelle\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"eve\"="), std::string::npos) << saved;
    EXPECT_NE(saved.find("secret/\"=\"\\\"eve\\\"\""), std::string::npos) << saved;
}

}  // namespace

#endif
