/*
 * Gives the main window its desktop side: caption, tray icon, status pictures, commands and the
 * questions of a first run. desktop_window_start puts the window in its place, starts the hit
 * animation and then either runs the first start or links when the settings ask for it. The
 * numbers the buttons and the tray menu send are carried out in desktop_command, which hands back
 * those it does not know. The animation has a thread of its own and shares hit_animation_running
 * with the rest; end_desktop_window clears it. first_run_browse carries the first run on from its
 * questions to the outcome of the link.
 */
#include "shell/desktop_window.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/service_settings.h"
#include "platform/auto_reset_event.h"
#include "platform/program_launch.h"
#include "platform/threads.h"
#include "server/server_lifecycle.h"
#include "shell/browser_open.h"
#include "shell/dialog_layouts.h"
#include "shell/feature_entry_points.h"
#include "shell/installer_entry.h"
#include "shell/log_viewer.h"
#include "shell/online_help.h"
#include "shell/options/options_sheet.h"
#include "shell/program_startup.h"
#include "shell/small_dialogs.h"
#include "shell/website_address.h"
#include "ui/messages.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

constexpr int tray_icon_number = 106;
constexpr int bitmap_hit_rest = 137;
constexpr int bitmap_hit_flash = 138;
constexpr int hit_flash_ms = 100;

// The caller's record, not owned here: it must stay alive until another record or null is set.
// While it is null, the placement is neither noted nor restored.
static WindowPlacement* placement_record = nullptr;

void set_window_placement_record(WindowPlacement* placement) { placement_record = placement; }

// Does nothing without a record or a window, so it may be called before the window is known. The
// size of the desktop is noted together with the position, so that the two belong to the same
// moment.
void note_window_placement(Window* window) {
    if (!placement_record || !window) return;
    window_position(window, &placement_record->left, &placement_record->top);
    desktop_size(&placement_record->desktop_right, &placement_record->desktop_bottom);
}

// Cleared at the start of the shutdown sequence: the animation then draws no more.
static std::atomic<bool> hit_animation_running{false};

bool window_has_tray(Window* window) { return window && window_state(window).has_tray_icon; }

void paint_status_picture(Window* window, int place, int bitmap) { draw_picture(window, place, bitmap); }

// The calls with five arguments go to the toolkit's overload, so this is no recursion. Clicks on
// the icon come back to the window as WMU_TRAY.
bool set_tray_icon(Window* window, TrayAction action, int icon) {
    if (action == TrayAction::remove) return set_tray_icon(window, false, 0, nullptr, 0);
    return set_tray_icon(window, true, icon, "Ambrelle 1.05", WMU_TRAY);
}

void refresh_network_status(Window* window) {
    set_control_text(window, main_network_status, idle_network_status_text().c_str());
}

void paint_status_pictures(Window* window) {
    paint_status_picture(window, main_link_picture, is_linked() ? bitmap_running : bitmap_stopped);
    paint_status_picture(window, place_server_picture, server_running ? bitmap_running : bitmap_stopped);
    paint_status_picture(window, control_hit_picture, bitmap_hit_rest);
}

// Runs on its own detached thread. Each signal of the event shows the flash picture for 100 ms and
// then the rest picture; a wait that times out only leads back to the test of the flag.
int hit_animation_thread(void* argument) {
    Window* window = static_cast<Window*>(argument);
    AutoResetEvent* hit = find_event("hitWS");
    // The wait is bounded only so that the thread notices the end of the program.
    while (hit_animation_running) {
        if (!event_wait(hit, 250)) continue;
        // The end may have begun during the wait, so the flag is tested again before painting; the
        // same holds after the sleep below.
        if (!hit_animation_running) break;
        paint_status_picture(window, control_hit_picture, bitmap_hit_flash);
        sleep_ms(hit_flash_ms);
        if (!hit_animation_running) break;
        paint_status_picture(window, control_hit_picture, bitmap_hit_rest);
    }
    return 0;
}

// A hidden window can be brought back through the tray icon only while there is one; without it
// the window is minimised instead.
static void hide_or_minimise(Window* window) {
    show_window(window, window_has_tray(window) ? ShowCommand::hide : ShowCommand::minimize);
}

// The server starts before the questions, so that the website can already be browsed when they are
// answered. A run with first_run_account goes through the account dialogs and then on to the
// browse question; one with first_run_browse alone goes straight to that question.
static void run_first_start(Window* window) {
    start_server(window);
    show_window(window, ShowCommand::normal);
    if (first_run_account) {
        if (message_box(window, "Do you have an existing Ambrelle member account that you want to use?",
                        "Install Ambrelle", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            open_network_setup(window);
            refresh_network_status(window);
        } else if (open_new_account_dialog(window) != 0) {
            open_network_setup(window);
            refresh_network_status(window);
        }
        // Lets the browse question below follow the account dialogs, and stays set for the
        // handlers that learn how the first link ended.
        first_run_browse = true;
    }
    if (!first_run_browse) return;
    // Read after the account dialogs, so that a member name entered there already counts.
    bool member = server_config.Membername[0] != '\0';
    const char* question = member ? "Do you want to link to the Ambrelle Network\nand browse your website over the "
                                    "Internet now?\n\n(You need to be online to do this)"
                                  : "Since you haven't created your member account\nyou can't link to the Ambrelle "
                                    "Network.\n\nDo you want to browse your website locally?";
    if (message_box(window, question, "First Time User", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (member) {
        // The browser is not opened here, because the public address is of use only once linked:
        // handle_first_link_done opens it then.
        link_network(window, 1);
        return;
    }
    char address[64];
    website_address(address, sizeof address, false);
    open_in_browser(window, address);
}

void desktop_window_prepare(Window* window) {
    // The minor version is padded to two digits: 1 and 5 give "Ambrelle 1.05".
    char caption[32];
    std::snprintf(caption, sizeof caption, "Ambrelle %d.%02d", major_version, minor_version);
    set_window_caption(window, caption);
    set_tray_icon(window, TrayAction::add, tray_icon_number);
    set_status_picture_painter(paint_status_picture);
    note_window_placement(window);
}

void desktop_window_start(Window* window) {
    if (placement_record && placement_record->moved) move_window(window, placement_record->left, placement_record->top);
    refresh_network_status(window);
    paint_status_pictures(window);
    // Must be set before the thread starts, whose loop would otherwise end at its first test.
    hit_animation_running = true;
    start_detached_thread(hit_animation_thread, window);
    // A first run returns before the automatic link below, because it asks the user about linking
    // itself.
    if (first_run_browse || first_run_account) {
        run_first_start(window);
        return;
    }
    if (server_config.CheckinAtStartup) link_network(window, 0);
    // Only the tray icon shows, unless there is no tray to show it.
    if (!window_has_tray(window)) show_window(window, ShowCommand::normal);
}

static void exit_program(Window* window) {
    if (server_config.AskBeforeClosing && ask_exit_question(window) != 1) return;
    quit_message_loop(0);
}

static void tell_a_friend(Window* window) {
    std::string text;
    // Without a directory service there is neither a public address nor a service to point to.
    bool service = has_directory_service();
    if (service && server_config.Membername[0] != '\0') {
        text = "mailto:yourfriend?subject=Check out my website...&body=I've got a website running on my PC! "
               "You can browse it at ";
        text += member_public_address();
        text += ".  ";
    } else {
        text = "mailto:yourfriend?subject=Check out Ambrelle!&body=I've got a website running on my PC!  ";
    }
    // Tested apart from the member name: with a service but no account, the general text still
    // gets the link to the service's page.
    if (service) {
        text += "You can have a website on your PC for free too, just check out ";
        text += service_page_address("");
    }
    if (!open_with_desktop(text.c_str(), 3000))
        message_box(window, "Unable to locate your default email application", "Tell A Friend Error",
                    MB_OK | MB_ICONWARNING);
}

// The service is checked before the question, so that nobody agrees to open a page that has no
// address.
static void open_service_page(Window* window, const char* question, const char* title, const char* page) {
    if (!has_directory_service()) {
        report_no_directory_service(window, title);
        return;
    }
    if (message_box(window, question, title, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    open_in_browser(window, service_page_address(page).c_str());
}

// Returns true when the command was carried out and false for a number without a case. The tray
// menu also offers control_start_stop, which has no case of its own here, so the caller has to
// deal with a false result.
bool desktop_command(Window* window, int command) {
    switch (command) {
    case IDCANCEL:
    case 1124:
    case 40015:
        hide_or_minimise(window);
        return true;
    case 40016:
        show_window(window, ShowCommand::minimize);
        return true;
    case 1125:
        show_window(window, ShowCommand::normal);
        return true;
    case control_options_button:
        open_options_sheet(window);
        return true;
    case main_link_button:
        toggle_link(window, 0);
        return true;
    case control_setup_button:
        open_network_setup(window);
        // The setup dialog may have changed what the idle status text says, so the text is written
        // afresh.
        refresh_network_status(window);
        return true;
    case control_view_log_button:
        view_log(window);
        return true;
    case control_browse: {
        char address[128];
        website_address(address, sizeof address, is_linked());
        open_in_browser(window, address);
        return true;
    }
    case 1126:
    case 40007:
        exit_program(window);
        return true;
    case 1127:
        if (run_uninstall_program(window) == 1) {
            // Set before the loop ends, so that the end of the run does not save settings again
            // after the uninstall.
            settings_save_disabled = true;
            quit_message_loop(0);
        }
        return true;
    case 1128:
    case 40004:
        show_about_box(window);
        return true;
    case 40003:
        offer_online_help(window, 101);
        return true;
    case 40014:
        open_service_page(window,
                          "Do you want to manage your account on-line using your browser?\n\nYou will be able to "
                          "categorize and describe your website, change your password, and much more...",
                          "Manage Your Ambrelle Account", "manageaccount.html");
        return true;
    case 40017:
        tell_a_friend(window);
        return true;
    case 40018:
        open_service_page(window, "Do you want to visit Ambrelle using your browser?", "Visit Ambrelle", "");
        return true;
    default:
        return false;
    }
}

// Labels and numbers follow the state at the moment the menu opens: a visible window gets 1124,
// "Hide window", a hidden one 1125, "Show window". The {0, nullptr} entry does not end the list,
// since the count of all seven entries is passed along.
void show_tray_menu(Window* window) {
    bool visible = is_window_visible(window);
    const MenuItem items[] = {
        {main_link_button, is_linked() ? "Unlink from the Ambrelle Network" : "Link to the Ambrelle Network"},
        {control_start_stop, server_running ? "Stop webserver" : "Start webserver"},
        {1128, "About..."},
        {1127, "Uninstall"},
        {0, nullptr},
        {visible ? 1124 : 1125, visible ? "Hide window" : "Show window"},
        {1126, "Exit Ambrelle"},
    };
    bring_to_front(window);
    track_popup_menu(window, items, sizeof items / sizeof items[0]);
    post_message(window, WMU_TRAY_MENU_CLOSED, 0, 0);
}

// answer_instance_request posts the same left click when a second copy asks for the window, so
// this branch must both show it and bring it to the front.
void handle_tray_message(Window* window, intptr_t lparam) {
    if (lparam == WM_LBUTTONDOWN) {
        show_window(window, ShowCommand::normal);
        bring_to_front(window);
    } else if (lparam == WM_RBUTTONDOWN) {
        show_tray_menu(window);
    }
}

// When the tray goes away, a hidden window would have no icon left to bring it back, so it is
// shown. A tray that appears changes nothing.
void handle_tray_host_changed(Window* window, bool tray_present) {
    if (!tray_present && !is_window_visible(window)) show_window(window, ShowCommand::normal);
}

// Clearing the flag makes this happen once: later links in the same run open no browser.
void handle_first_link_done(Window* window) {
    if (!first_run_browse) return;
    open_in_browser(window, member_public_address().c_str());
    first_run_browse = false;
}

// The flag stays set, so a later link that succeeds still opens the website, and another failure
// before that shows this box again.
void handle_first_link_failed(Window* window) {
    if (!first_run_browse) return;
    message_box(window,
                "Error linking to the Ambrelle Network.\n\nPlease read the error message in the main window,\n"
                "fix the problem and then press the \"Link\" button.",
                "First Time Link Error", MB_OK | MB_ICONWARNING);
}

// Does not wait for the animation thread, which sees the cleared flag after at most about 250 ms
// when idle, or 100 ms during a flash.
void end_desktop_window(Window* window) {
    hit_animation_running = false;
    set_tray_icon(window, TrayAction::remove, 0);
}
