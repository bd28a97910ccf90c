// The wx backend's tray icon (and the tray host that may come and go), pop-up menus and the window
// menu, and the window events that come with them.
#include <vector>

#include "ui/wx/sni_tray.h"
#include "ui/wx/wx_parts.h"
#include "ui/wx/xembed_host_watch.h"

namespace wx_backend {

int widget_id(int command) { return command >= 32000 ? command - 10000 : command; }
int command_of(int id) { return id >= 22000 && id < 32000 ? id + 10000 : id; }

wxMenu* fill_menu(wxMenu* menu, const MenuItem* items, size_t count, size_t* at, int depth) {
    while (*at < count && items[*at].depth == depth) {
        const MenuItem& item = items[*at];
        ++*at;
        if (item.command == 0 && !item.text) menu->AppendSeparator();
        else menu->Append(widget_id(item.command), wxString::FromUTF8(item.text));
    }
    return menu;
}

wxMenuBar* build_menu_bar(const MenuItem* items, size_t count) {
    wxMenuBar* bar = new wxMenuBar;
    size_t at = 0;
    while (at < count) {
        const MenuItem& item = items[at++];
        if (item.command == 0) {
            bar->Append(fill_menu(new wxMenu, items, count, &at, 1), wxString::FromUTF8(item.text));
        } else {
            // A command on the bar itself: a menu without items whose opening is the command.
            bar->Append(new wxMenu, wxString::FromUTF8(item.text));
        }
    }
    return bar;
}

// A StatusNotifierItem host is preferred: desktops that offer both show those items natively and
// XEmbed icons only through a proxy, if at all.
bool WxBackend::has_system_tray() { return status_notifier_available() || xembed_tray_host_present(); }

bool WxBackend::set_tray_icon(Window* window, bool add, int number, const char* tip, unsigned callback) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    WindowState& state = window_state(window);
    state.tray_wanted = add;
    state.wanted_tray_icon = number;
    state.wanted_tray_tip = add && tip ? tip : "";
    state.wanted_tray_callback = callback;
    if (add) watch_tray_host();
    return put_tray_icon(window, add);
}

void WxBackend::watch_tray_host() {
    if (tray_watched_) return;
    tray_watched_ = true;
    tray_available_ = has_system_tray();
    watch_xembed_tray_host([this] { tray_hosts_changed(); });
    watch_status_notifier_hosts([this] { tray_hosts_changed(); });
}

// Either kind of host may come or go: the icons move to the one there is now, and the windows hear
// of it when there was a tray before and is none now, or the other way round.
void WxBackend::tray_hosts_changed() {
    bool available = has_system_tray();
    bool changed = available != tray_available_;
    tray_available_ = available;
    std::vector<Window*> wanting;
    for (Window* window : live_windows)
        if (window_state(window).tray_wanted) wanting.push_back(window);
    for (Window* window : wanting) {
        put_tray_icon(window, available);
        if (changed) post_message(window, WM_TRAY_HOST_CHANGED, available ? 1 : 0, 0);
    }
}

static void remove_xembed_icon(WxWindow* w) {
    if (!w->tray) return;
    XErrorsIgnored ignored;
    w->tray->RemoveIcon();
    w->tray->Destroy();
    w->tray = nullptr;
}

void remove_tray_icon(WxWindow* w) {
    remove_xembed_icon(w);
    delete w->sni;
    w->sni = nullptr;
}

// The icon as a StatusNotifierItem; false when it could not be put on the bus.
static bool put_status_notifier_item(Window* window, WxWindow* w, int number, const std::string& tip,
                                     unsigned callback) {
    remove_xembed_icon(w);
    bool registering = !w->sni;
    if (!w->sni) w->sni = new SniItem(window);
    if (!w->sni->exported()) {
        delete w->sni;
        w->sni = nullptr;
        return false;
    }
    w->sni->update(number, tip, callback);
    if (registering) w->sni->register_with_watcher();
    return true;
}

bool WxBackend::put_tray_icon(Window* window, bool add) {
    WxWindow* w = widgets(window);
    const WindowState& state = window_state(window);
    int number = state.wanted_tray_icon;
    std::string tip = state.wanted_tray_tip;
    unsigned callback = state.wanted_tray_callback;
    if (!add || !has_system_tray()) {
        remove_tray_icon(w);
        UiBackend::set_tray_icon(window, false, 0, nullptr, 0);
        return !add;
    }
    if (status_notifier_available() && put_status_notifier_item(window, w, number, tip, callback))
        return UiBackend::set_tray_icon(window, true, number, tip.c_str(), callback);
    delete w->sni;
    w->sni = nullptr;
    if (!xembed_tray_host_present()) {
        UiBackend::set_tray_icon(window, false, 0, nullptr, 0);
        return false;
    }
    bool shown = false;
    {
        XErrorsIgnored ignored;
        if (!w->tray) w->tray = new TrayIcon(window, callback);
        w->tray->set_callback(callback);
        shown = w->tray->SetIcon(wxBitmapBundle(icon(number)), wxString::FromUTF8(tip.c_str()));
    }
    if (!shown) return false;
    return UiBackend::set_tray_icon(window, true, number, tip.c_str(), callback);
}

int WxBackend::track_popup_menu(Window* window, const MenuItem* items, size_t count) {
    WxWindow* w = widgets(window);
    if (!w || count == 0) return 0;
    // A StatusNotifierItem host asked for the menu: it shows it, and a choice comes as its event.
    if (w->sni && w->sni->take_popup_menu(items, count)) return 0;
    size_t at = 0;
    wxMenu menu;
    fill_menu(&menu, items, count, &at, items[0].depth);
    int chosen = 0;
    menu.Bind(wxEVT_MENU, [&chosen](wxCommandEvent& event) { chosen = command_of(event.GetId()); });
    // Both pop-ups return once the menu has closed; a hidden window has only the tray to hang
    // the menu on.
    wxMenu* outer = open_menu;
    open_menu = &menu;
    arm_modal_player(window);
    if (w->top->IsShown()) w->top->PopupMenu(&menu);
    else if (w->tray) w->tray->PopupMenu(&menu);
    open_menu = outer;
    return chosen;
}

void WxBackend::bind_window_events(Window* window, WxWindow* w) {
    wxTopLevelWindow* top = w->top;
    top->Bind(wxEVT_MENU, [window](wxCommandEvent& e) { send_command(window, command_of(e.GetId()), 0); });
    top->Bind(wxEVT_MENU_OPEN, [window, w](wxMenuEvent& e) {
        wxMenu* opened = e.GetMenu();
        if (opened && opened->GetMenuBar()) open_window_menus.insert(window);
        // The window menu's top-level commands carry no items: opening one is choosing it.
        auto* frame = dynamic_cast<wxFrame*>(w->top);
        if (!opened || !frame || !frame->GetMenuBar() || opened->GetMenuItemCount() != 0) return;
        const DialogLayout* layout = window_state(window).layout;
        wxMenuBar* bar = frame->GetMenuBar();
        size_t top_index = 0;
        for (size_t i = 0; i < layout->menu_count; ++i) {
            if (layout->menu[i].depth != 0) continue;
            if (bar->GetMenu(top_index) == opened && layout->menu[i].command != 0) {
                int command = layout->menu[i].command;
                wxTheApp->CallAfter([window, command] {
                    if (!live_windows.count(window)) return;
                    close_menu_bar(widgets(window));
                    send_command(window, command, 0);
                });
            }
            ++top_index;
        }
    });
    top->Bind(wxEVT_MENU_CLOSE, [window](wxMenuEvent& e) {
        if (e.GetMenu() && e.GetMenu()->GetMenuBar()) open_window_menus.erase(window);
        e.Skip();
    });
    top->Bind(wxEVT_CLOSE_WINDOW, [window](wxCloseEvent& e) {
        if (!e.CanVeto()) {
            e.Skip();
            return;
        }
        e.Veto();
        send_command(window, IDCANCEL, 0);
    });
    top->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& e) {
        // While a menu of the window is open, Escape is the menu's: it closes the menu only.
        if (e.GetKeyCode() == WXK_ESCAPE && open_window_menus.count(window)) e.Skip();
        else if (e.GetKeyCode() == WXK_ESCAPE) send_command(window, IDCANCEL, 0);
        else if (e.GetKeyCode() == WXK_F1) send_message(window, WM_HELP, 0, 0);
        else e.Skip();
    });
    top->Bind(wxEVT_ICONIZE, [window](wxIconizeEvent& e) {
        window_state(window).minimized = e.IsIconized();
        e.Skip();
    });
    top->Bind(wxEVT_END_SESSION, [window](wxCloseEvent&) { send_message(window, WM_ENDSESSION, 1, 0); });
    top->Bind(wxEVT_ACTIVATE, [top](wxActivateEvent& e) {
        e.Skip();
        if (!e.GetActive()) return;
        // A window whose modal dialog is open hands the focus to the dialog and keeps it in front,
        // as the owner of a modal window does on Windows. A window manager stacks each window it
        // takes in on top and may take in the owner after the dialog (the installer's background
        // window, maximised as it is shown), or raise the owner when it is clicked: the dialog
        // would then sit hidden behind a window that takes no input.
        for (wxWindow* child : top->GetChildren()) {
            auto* dialog = dynamic_cast<wxDialog*>(child);
            if (dialog && dialog->IsModal() && dialog->IsShown()) {
                dialog->Raise();
                return;
            }
        }
    });
}

}  // namespace wx_backend
