#include "ui/wx/wx_backend.h"

#include <wx/wx.h>
#include <wx/evtloop.h>
#include <wx/generic/msgdlgg.h>
#include <wx/spinbutt.h>
#include <wx/dirdlg.h>
#include <wx/notebook.h>
#include <wx/simplebook.h>
#include <wx/taskbar.h>
#include <wx/uiaction.h>
#include <wx/valtext.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "ui/toolkit.h"
#include "ui/window_state.h"
#include "ui/wx/screen_capture.h"

#include "../../../resources/pictures/bitmap_135.xpm"
#include "../../../resources/pictures/bitmap_136.xpm"
#include "../../../resources/pictures/bitmap_137.xpm"
#include "../../../resources/pictures/bitmap_138.xpm"
#include "../../../resources/pictures/icon_106.xpm"
#include "../../../resources/pictures/icon_141.xpm"

namespace {

class AmbrelleApp : public wxApp {
public:
    bool OnInit() override {
        // Windows come and go (hidden main window, tray only); the program decides when it ends.
        SetExitOnFrameDelete(false);
        // A failed check inside the toolkit is reported, never shown as a dialog nobody may see.
        wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& condition,
                              const wxString& message) {
            std::fprintf(stderr, "toolkit check failed at %s:%d: %s %s\n", file.utf8_string().c_str(), line,
                         condition.utf8_string().c_str(), message.utf8_string().c_str());
        });
        wxInitAllImageHandlers();
        return true;
    }
};

// The program's icon (windows without one of their own, message boxes).
constexpr int program_icon = 141;

// wx keeps menu numbers below 32767; the program's menu commands (40000 and up) are moved down.
int widget_id(int command) { return command >= 32000 ? command - 10000 : command; }
int command_of(int id) { return id >= 22000 && id < 32000 ? id + 10000 : id; }

wxBitmap picture(int number) {
    switch (number) {
    case 135: return wxBitmap(bitmap_135_xpm);
    case 136: return wxBitmap(bitmap_136_xpm);
    case 137: return wxBitmap(bitmap_137_xpm);
    case 138: return wxBitmap(bitmap_138_xpm);
    case 106: return wxBitmap(icon_106_xpm);
    case 141: return wxBitmap(icon_141_xpm);
    default: return wxBitmap();
    }
}

wxIcon icon(int number) {
    wxIcon result;
    result.CopyFromBitmap(picture(number));
    return result;
}

class TrayIcon;

struct WxWindow {
    wxTopLevelWindow* top = nullptr;
    wxDialog* dialog = nullptr;  // modal dialogs
    wxPanel* panel = nullptr;
    wxBookCtrlBase* book = nullptr;  // sheets and wizards
    wxStaticText* page_title = nullptr;  // a wizard's heading: the title of the page shown
    std::map<int, wxWindow*> controls;
    std::map<int, wxRect> places;
    std::map<int, wxStaticBitmap*> pictures;
    TrayIcon* tray = nullptr;
};

std::set<Window*> live_windows;

// Status texts change with every request under load; the widgets get the newest text a few times a
// second, while the window's state (what the program reads back) is exact at once.
constexpr int label_refresh_ms = 250;
// How often the tray host is looked for (a look is one request to the X server).
constexpr int tray_watch_ms = 1000;
std::set<std::pair<Window*, int>> stale_labels;
wxTimer* label_timer = nullptr;
void flush_stale_labels();
wxMenu* open_menu = nullptr;
std::set<Window*> open_window_menus;  // windows with a menu of their menu bar open
wxGenericMessageDialog* open_box = nullptr;
std::function<void(Window*)> next_modal_player;
int next_modal_delay = 0;

// Schedules the test's player for the modal loop about to start.
void arm_modal_player(Window* dialog) {
    if (!next_modal_player) return;
    auto player = std::move(next_modal_player);
    next_modal_player = nullptr;
    auto* timer = new wxTimer;
    timer->Bind(wxEVT_TIMER, [timer, player, dialog](wxTimerEvent&) {
        // A copy runs: the player may let the toolkit handle events, which deletes the timer and
        // with it this handler.
        std::function<void(Window*)> run = player;
        wxTheApp->CallAfter([timer] { delete timer; });
        run(dialog);
    });
    timer->StartOnce(next_modal_delay);
}

WxWindow* widgets(Window* window) { return static_cast<WxWindow*>(window_state(window).backend_data); }

wxWindow* widget(Window* window, int control) {
    WxWindow* w = widgets(window);
    if (!w) return nullptr;
    auto it = w->controls.find(control);
    return it == w->controls.end() ? nullptr : it->second;
}

class TrayIcon : public wxTaskBarIcon {
public:
    TrayIcon(Window* window, unsigned callback) : window_(window), callback_(callback) {
        Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { post_message(window_, callback_, 0, 513); });
        Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent&) { post_message(window_, callback_, 0, 516); });
    }
    void set_callback(unsigned callback) { callback_ = callback; }

private:
    Window* window_;
    unsigned callback_;
};

void send_command(Window* window, int command, int notification) {
    uintptr_t wparam = static_cast<uintptr_t>(command & 0xFFFF) | (static_cast<uintptr_t>(notification) << 16);
    send_message(window, WM_COMMAND, wparam, 0);
}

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

class WxBackend final : public UiBackend {
public:
    void wake() override {
        if (wxTheApp) wxTheApp->CallAfter([] { dispatch_pending_messages(); });
    }

    int run_loop() override {
        wxGUIEventLoop loop;
        main_loop_ = &loop;
        int code = loop.Run();
        main_loop_ = nullptr;
        return code;
    }

    void quit_loop(int code) override {
        if (main_loop_) main_loop_->ScheduleExit(code);
    }

    int message_box(Window* owner, const char* text, const char* title, unsigned style) override {
        long flags = (style & MB_YESNO) ? wxYES_NO : wxOK;
        if ((style & 0xF0) == MB_ICONWARNING) flags |= wxICON_WARNING;
        else if ((style & 0xF0) == MB_ICONQUESTION) flags |= wxICON_QUESTION;
        else if ((style & 0xF0) == MB_ICONINFORMATION) flags |= wxICON_INFORMATION;
        wxWindow* parent = nullptr;
        if (owner && widgets(owner) && widgets(owner)->top->IsShown()) parent = widgets(owner)->top;
        // The toolkit's own box rather than GTK's: it runs the same modal loop as every other dialog,
        // so sent messages, timers and the program's keys behave alike in it.
        wxGenericMessageDialog box(parent, wxString::FromUTF8(text ? text : ""), wxString::FromUTF8(title ? title : ""),
                                   flags);
        // Without a Cancel button the toolkit lets Escape and the close box press the affirmative
        // button, Yes: they answer No instead.
        if (style & MB_YESNO) box.SetEscapeId(wxID_NO);
        // A box of its own (no owner) is a window of the program on the task bar: its icon.
        box.SetIcon(icon(program_icon));
        wxGenericMessageDialog* outer = open_box;
        open_box = &box;
        arm_modal_player(nullptr);
        int answer = box.ShowModal();
        open_box = outer;
        if (answer == wxID_YES) return IDYES;
        if (answer == wxID_NO) return IDNO;
        return IDOK;
    }

    void beep() override { wxBell(); }

    bool build_dialog(Window* window) override {
        if (!UiBackend::build_dialog(window)) return false;
        WindowState& state = window_state(window);
        const DialogLayout& layout = *state.layout;
        wxWindow* parent = state.owner && widgets(state.owner) ? widgets(state.owner)->top : nullptr;
        auto* w = new WxWindow;
        wxString caption = wxString::FromUTF8(layout.caption ? layout.caption : "");
        if (state.modal || !layout.menu) {
            w->dialog = new wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                                     wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
            w->top = w->dialog;
        } else {
            w->top = new wxFrame(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                                 wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
            static_cast<wxFrame*>(w->top)->SetMenuBar(build_menu_bar(layout.menu, layout.menu_count));
        }
        if (layout.icon) w->top->SetIcon(icon(layout.icon));
        w->panel = new wxPanel(w->top, wxID_ANY);
        state.backend_data = w;
        for (size_t i = 0; i < layout.control_count; ++i) create_control(window, w, layout.controls[i]);
        w->top->SetClientSize(w->panel->ConvertDialogToPixels(wxSize(layout.width, layout.height)));
        w->top->Centre();
        bind_events(window, w);
        live_windows.insert(window);
        return true;
    }

    void tear_down_dialog(Window* window) override {
        WxWindow* w = widgets(window);
        if (!w) return;
        live_windows.erase(window);
        open_window_menus.erase(window);
        window_state(window).backend_data = nullptr;
        if (window_state(window).sheet) {
            // A page: its widgets go with the sheet's window.
            delete w;
            return;
        }
        std::erase_if(stale_labels, [window](const std::pair<Window*, int>& label) { return label.first == window; });
        if (w->tray) {
            w->tray->RemoveIcon();
            w->tray->Destroy();
        }
        w->top->Destroy();
        delete w;
    }

    bool build_sheet(Window* sheet) override {
        WindowState& state = window_state(sheet);
        wxWindow* parent = state.owner && widgets(state.owner) ? widgets(state.owner)->top : nullptr;
        auto* w = new WxWindow;
        w->dialog = new wxDialog(parent, wxID_ANY, wxString::FromUTF8(state.caption.c_str()), wxDefaultPosition,
                                 wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
        w->top = w->dialog;
        state.backend_data = w;
        wxBookCtrlBase* book = state.wizard ? static_cast<wxBookCtrlBase*>(new wxSimplebook(w->dialog))
                                            : static_cast<wxBookCtrlBase*>(new wxNotebook(w->dialog, wxID_ANY));
        w->book = book;
        wxSize page_size = book->ConvertDialogToPixels(wxSize(state.layout->width, state.layout->height));
        for (const SheetPage& page : state.pages) {
            auto* panel = new wxPanel(book, wxID_ANY, wxDefaultPosition, page_size);
            book->AddPage(panel, wxString::FromUTF8(page.title ? page.title : ""));
        }
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        if (state.wizard) {
            // A wizard has no tabs: the title of the page it shows stands above the page.
            w->page_title = new wxStaticText(w->dialog, wxID_ANY, "");
            w->page_title->SetFont(w->page_title->GetFont().Bold());
            sizer->Add(w->page_title, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
        }
        sizer->Add(book, 1, wxEXPAND | wxALL, 6);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->AddStretchSpacer();
        const int sheet_buttons[] = {sheet_button_ok, sheet_button_cancel, sheet_button_apply};
        const int wizard_buttons[] = {sheet_button_back, sheet_button_next, sheet_button_finish, sheet_button_cancel};
        auto label = [](int id) -> const char* {
            switch (id) {
            case sheet_button_ok: return "OK";
            case sheet_button_cancel: return "Cancel";
            case sheet_button_apply: return "&Apply";
            case sheet_button_back: return "< &Back";
            case sheet_button_next: return "&Next >";
            default: return "Finish";
            }
        };
        for (int id : state.wizard ? std::vector<int>(std::begin(wizard_buttons), std::end(wizard_buttons))
                                   : std::vector<int>(std::begin(sheet_buttons), std::end(sheet_buttons))) {
            auto* button = new wxButton(w->dialog, id, label(id));
            w->controls[id] = button;
            buttons->Add(button, 0, wxLEFT, 6);
        }
        sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
        w->dialog->SetSizerAndFit(sizer);
        w->dialog->Centre();
        w->dialog->Bind(wxEVT_BUTTON, [sheet](wxCommandEvent& e) { sheet_press(sheet, e.GetId()); });
        book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, [sheet](wxBookCtrlEvent& e) {
            // The sheet decides: the page being left may refuse.
            e.Veto();
            int target = e.GetSelection();
            wxTheApp->CallAfter([sheet, target] {
                if (live_windows.count(sheet)) sheet_select_page(sheet, target);
            });
        });
        bind_window_events(sheet, w);
        live_windows.insert(sheet);
        return true;
    }

    bool build_page(Window* sheet, Window* page) override {
        WxWindow* s = widgets(sheet);
        const WindowState& state = window_state(sheet);
        int index = -1;
        for (size_t i = 0; i < state.page_windows.size(); ++i)
            if (state.page_windows[i] == page) index = static_cast<int>(i);
        if (!s || !s->book || index < 0) return false;
        auto* w = new WxWindow;
        w->top = s->top;
        w->panel = static_cast<wxPanel*>(s->book->GetPage(static_cast<size_t>(index)));
        window_state(page).backend_data = w;
        const DialogLayout& layout = *window_state(page).layout;
        for (size_t i = 0; i < layout.control_count; ++i) create_control(page, w, layout.controls[i]);
        bind_control_events(page, w->panel);
        live_windows.insert(page);
        return true;
    }

    void show_sheet_page(Window* sheet, int index) override {
        WxWindow* s = widgets(sheet);
        if (!s || !s->book) return;
        s->book->ChangeSelection(static_cast<size_t>(index));
        if (s->page_title) {
            const char* title = window_state(sheet).pages[static_cast<size_t>(index)].title;
            s->page_title->SetLabelText(wxString::FromUTF8(title ? title : ""));
        }
    }

    void update_sheet_buttons(Window* sheet) override {
        WxWindow* s = widgets(sheet);
        if (!s) return;
        for (auto& [id, button] : s->controls) {
            button->Enable(is_sheet_button_enabled(sheet, id));
            if (window_state(sheet).wizard && (id == sheet_button_next || id == sheet_button_finish))
                button->Show(id == sheet_button_finish ? is_sheet_button_enabled(sheet, id)
                                                       : !is_sheet_button_enabled(sheet, sheet_button_finish));
        }
        s->top->Layout();
    }

    int run_modal(Window* window) override {
        WxWindow* w = widgets(window);
        if (!w || !w->dialog) return window_state(window).ended ? window_state(window).result : -1;
        arm_modal_player(window);
        focus_default_button(window);
        return w->dialog->ShowModal();
    }

    void end_modal(Window* window, int result) override {
        UiBackend::end_modal(window, result);
        WxWindow* w = widgets(window);
        if (w && w->dialog && w->dialog->IsModal()) w->dialog->EndModal(result);
    }

    void show_window(Window* window, ShowCommand command) override {
        UiBackend::show_window(window, command);
        WxWindow* w = widgets(window);
        if (!w) return;
        switch (command) {
        case ShowCommand::hide:
            w->top->Hide();
            break;
        case ShowCommand::normal:
            if (w->top->IsIconized()) w->top->Iconize(false);
            if (!w->top->IsShown()) focus_default_button(window);
            w->top->Show();
            break;
        case ShowCommand::minimize:
            w->top->Show();
            w->top->Iconize(true);
            break;
        case ShowCommand::maximize:
            if (w->top->IsIconized()) w->top->Iconize(false);
            w->top->Show();
            w->top->Maximize(true);
            break;
        }
    }

    void bring_to_front(Window* window) override {
        if (WxWindow* w = widgets(window); w && w->top->IsShown()) w->top->Raise();
    }

    void set_window_caption(Window* window, const char* caption) override {
        UiBackend::set_window_caption(window, caption);
        if (WxWindow* w = widgets(window)) w->top->SetTitle(wxString::FromUTF8(caption ? caption : ""));
    }

    void window_position(Window* window, int* left, int* top) override {
        WxWindow* w = widgets(window);
        if (!w) return UiBackend::window_position(window, left, top);
        wxPoint at = w->top->GetPosition();
        *left = at.x;
        *top = at.y;
    }

    void move_window(Window* window, int left, int top) override {
        UiBackend::move_window(window, left, top);
        if (WxWindow* w = widgets(window)) w->top->Move(left, top);
    }

    void centre_window(Window* window, Window* over) override {
        UiBackend::centre_window(window, over);
        WxWindow* w = widgets(window);
        if (!w) return;
        WxWindow* o = over ? widgets(over) : nullptr;
        if (!o || !o->top->IsShown()) {
            w->top->CentreOnScreen();
            return;
        }
        wxRect around = o->top->GetScreenRect();
        wxSize size = w->top->GetSize();
        wxRect screen = wxGetClientDisplayRect();
        int left = around.x + (around.width - size.x) / 2, top = around.y + (around.height - size.y) / 2;
        // Kept on the screen when the window it centres over is near an edge.
        left = std::max(screen.x, std::min(left, screen.GetRight() - size.x));
        top = std::max(screen.y, std::min(top, screen.GetBottom() - size.y));
        w->top->Move(left, top);
    }

    void desktop_size(int* width, int* height) override {
        wxSize size = wxGetDisplaySize();
        *width = size.x;
        *height = size.y;
    }

    void set_control_text(Window* window, int control, const char* text) override {
        UiBackend::set_control_text(window, control, text);
        wxWindow* c = widget(window, control);
        wxString value = wxString::FromUTF8(text ? text : "");
        if (auto* edit = dynamic_cast<wxTextCtrl*>(c)) {
            edit->ChangeValue(value);
        } else if (dynamic_cast<wxStaticText*>(c)) {
            stale_labels.insert({window, control});
            if (!label_timer) {
                label_timer = new wxTimer;
                label_timer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { flush_stale_labels(); });
            }
            if (!label_timer->IsRunning()) label_timer->StartOnce(label_refresh_ms);
        } else if (c) {
            c->SetLabel(value);
        }
    }

    std::string control_text(Window* window, int control) override {
        wxWindow* c = widget(window, control);
        if (!c) return UiBackend::control_text(window, control);
        if (stale_labels.count({window, control})) flush_stale_labels();
        if (auto* edit = dynamic_cast<wxTextCtrl*>(c)) return edit->GetValue().utf8_string();
        if (auto* label = dynamic_cast<wxControl*>(c)) return label->GetLabelText().utf8_string();
        return c->GetLabel().utf8_string();
    }

    void enable_control(Window* window, int control, bool enabled) override {
        UiBackend::enable_control(window, control, enabled);
        if (wxWindow* c = widget(window, control)) c->Enable(enabled);
    }

    bool is_control_enabled(Window* window, int control) override {
        wxWindow* c = widget(window, control);
        return c ? c->IsEnabled() : UiBackend::is_control_enabled(window, control);
    }

    void check_control(Window* window, int control, bool checked) override {
        UiBackend::check_control(window, control, checked);
        wxWindow* c = widget(window, control);
        if (auto* box = dynamic_cast<wxCheckBox*>(c)) box->SetValue(checked);
        else if (auto* radio = dynamic_cast<wxRadioButton*>(c)) radio->SetValue(checked);
    }

    bool is_control_checked(Window* window, int control) override {
        wxWindow* c = widget(window, control);
        if (auto* box = dynamic_cast<wxCheckBox*>(c)) return box->GetValue();
        if (auto* radio = dynamic_cast<wxRadioButton*>(c)) return radio->GetValue();
        return UiBackend::is_control_checked(window, control);
    }

    void limit_control_text(Window* window, int control, int limit) override {
        UiBackend::limit_control_text(window, control, limit);
        if (auto* edit = dynamic_cast<wxTextCtrl*>(widget(window, control))) edit->SetMaxLength(static_cast<unsigned long>(limit));
    }

    void set_key_filter(Window* window, int control, KeyFilter filter) override {
        UiBackend::set_key_filter(window, control, filter);
        if (auto* edit = dynamic_cast<wxTextCtrl*>(widget(window, control))) apply_key_filter(edit, filter);
    }

    static void apply_key_filter(wxTextCtrl* edit, KeyFilter filter) {
        switch (filter) {
        case KeyFilter::none: edit->SetValidator(wxDefaultValidator); break;
        case KeyFilter::digits: edit->SetValidator(wxTextValidator(wxFILTER_DIGITS)); break;
        case KeyFilter::member_name: {
            wxTextValidator keys(wxFILTER_INCLUDE_CHAR_LIST);
            keys.SetCharIncludes("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
            edit->SetValidator(keys);
            break;
        }
        case KeyFilter::no_space: {
            wxTextValidator keys(wxFILTER_EXCLUDE_CHAR_LIST);
            keys.SetCharExcludes(" ");
            edit->SetValidator(keys);
            break;
        }
        }
    }

    void set_up_down(Window* window, int control, int low, int high, int position) override {
        UiBackend::set_up_down(window, control, low, high, position);
        if (auto* spin = dynamic_cast<wxSpinButton*>(widget(window, control))) {
            spin->SetRange(std::min(low, high), std::max(low, high));
            spin->SetValue(control_state(window, control).position);
        }
    }

    int up_down_position(Window* window, int control) override {
        // With a buddy the edit's number counts, as the user may have typed it.
        if (control_state(window, control).buddy) return UiBackend::up_down_position(window, control);
        if (auto* spin = dynamic_cast<wxSpinButton*>(widget(window, control))) return spin->GetValue();
        return UiBackend::up_down_position(window, control);
    }

    void list_insert(Window* window, int control, int index, const char* text, intptr_t data) override {
        UiBackend::list_insert(window, control, index, text, data);
        if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control)))
            items->Insert(wxString::FromUTF8(text ? text : ""), static_cast<unsigned>(index));
    }

    void list_delete(Window* window, int control, int index) override {
        UiBackend::list_delete(window, control, index);
        if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control))) {
            if (index < 0) items->Clear();
            else items->Delete(static_cast<unsigned>(index));
        }
    }

    int list_selection(Window* window, int control) override {
        if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control))) {
            int selection = items->GetSelection();
            control_state(window, control).selection = selection == wxNOT_FOUND ? -1 : selection;
        }
        return UiBackend::list_selection(window, control);
    }

    void list_select(Window* window, int control, int index) override {
        UiBackend::list_select(window, control, index);
        if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control))) items->SetSelection(index < 0 ? wxNOT_FOUND : index);
    }

    bool has_system_tray() override { return wxTaskBarIcon::IsAvailable(); }

    bool set_tray_icon(Window* window, bool add, int number, const char* tip, unsigned callback) override {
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

    // The tray host (the owner of the system tray's manager selection) may come after the program
    // or go while it runs: once a second the backend looks whether it changed, puts the
    // icons of the windows that want one in or takes them out, and tells those windows.
    void watch_tray_host() {
        if (tray_watch_) return;
        tray_available_ = has_system_tray();
        tray_watch_ = new wxTimer;
        tray_watch_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            bool available = has_system_tray();
            if (available == tray_available_) return;
            tray_available_ = available;
            std::vector<Window*> wanting;
            for (Window* window : live_windows)
                if (window_state(window).tray_wanted) wanting.push_back(window);
            for (Window* window : wanting) {
                put_tray_icon(window, available);
                post_message(window, WM_TRAY_HOST_CHANGED, available ? 1 : 0, 0);
            }
        });
        tray_watch_->Start(tray_watch_ms);
    }

    bool put_tray_icon(Window* window, bool add) {
        WxWindow* w = widgets(window);
        const WindowState& state = window_state(window);
        int number = state.wanted_tray_icon;
        std::string tip = state.wanted_tray_tip;
        unsigned callback = state.wanted_tray_callback;
        if (!add || !has_system_tray()) {
            if (w->tray) {
                w->tray->RemoveIcon();
                w->tray->Destroy();
                w->tray = nullptr;
            }
            UiBackend::set_tray_icon(window, false, 0, nullptr, 0);
            return !add;
        }
        if (!w->tray) w->tray = new TrayIcon(window, callback);
        w->tray->set_callback(callback);
        if (!w->tray->SetIcon(wxBitmapBundle(icon(number)), wxString::FromUTF8(tip.c_str()))) return false;
        return UiBackend::set_tray_icon(window, true, number, tip.c_str(), callback);
    }

    int track_popup_menu(Window* window, const MenuItem* items, size_t count) override {
        WxWindow* w = widgets(window);
        if (!w) return 0;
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

    bool choose_folder(Window* owner, const char* title, std::string* path) override {
        wxWindow* parent = owner && widgets(owner) ? widgets(owner)->top : nullptr;
        wxDirDialog chooser(parent, wxString::FromUTF8(title), wxString::FromUTF8(path->c_str()),
                            wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        arm_modal_player(nullptr);
        if (chooser.ShowModal() != wxID_OK) return false;
        *path = chooser.GetPath().utf8_string();
        return true;
    }

    bool choose_file(Window* owner, const char* filter_name, const char* pattern, std::string* path) override {
        wxWindow* parent = owner && widgets(owner) ? widgets(owner)->top : nullptr;
        wxString filter = wxString::FromUTF8(filter_name) + "|" + wxString::FromUTF8(pattern);
        wxFileDialog chooser(parent, wxFileSelectorPromptStr, "", wxString::FromUTF8(path->c_str()), filter,
                             wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (chooser.ShowModal() != wxID_OK) return false;
        *path = chooser.GetPath().utf8_string();
        return true;
    }

    void draw_picture(Window* window, int place_control, int bitmap) override {
        if (!wxTheApp) return;
        wxTheApp->CallAfter([window, place_control, bitmap] {
            if (live_windows.count(window)) paint(window, place_control, bitmap);
        });
    }

    static void paint(Window* window, int place_control, int bitmap) {
        WxWindow* w = widgets(window);
        auto place = w->places.find(place_control);
        wxBitmap image = picture(bitmap);
        if (place == w->places.end() || !image.IsOk()) return;
        // The frame is drawn one pixel outside the picture, so the framed image starts one pixel
        // up and left of the place.
        wxBitmap framed(image.GetWidth() + 2, image.GetHeight() + 2);
        {
            wxMemoryDC dc(framed);
            dc.SetBackground(w->panel->GetBackgroundColour());
            dc.Clear();
            dc.SetPen(*wxBLACK_PEN);
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawRectangle(0, 0, framed.GetWidth(), framed.GetHeight());
            dc.DrawBitmap(image, 1, 1, true);
        }
        wxStaticBitmap*& shown = w->pictures[place_control];
        wxPoint at(place->second.x - 1, place->second.y - 1);
        if (!shown) shown = new wxStaticBitmap(w->panel, wxID_ANY, framed, at, framed.GetSize());
        else shown->SetBitmap(framed);
    }

private:
    // The toolkit gives the focus to the first control that takes it once the window shows; a
    // dialog with a default button starts on that button, so that Return presses it.
    static void focus_default_button(Window* window) {
        const DialogLayout* layout = window_state(window).layout;
        if (!layout) return;
        for (size_t i = 0; i < layout->control_count; ++i) {
            if (layout->controls[i].kind != ControlKind::default_button) continue;
            int control = layout->controls[i].id;
            wxTheApp->CallAfter([window, control] {
                if (!live_windows.count(window)) return;
                if (wxWindow* button = widget(window, control); button && button->IsEnabled()) button->SetFocus();
            });
            return;
        }
    }

    void create_control(Window* window, WxWindow* w, const ControlLayout& c) {
        wxPoint at = w->panel->ConvertDialogToPixels(wxPoint(c.x, c.y));
        wxSize size = w->panel->ConvertDialogToPixels(wxSize(c.width, c.height));
        wxString text = wxString::FromUTF8(c.text ? c.text : "");
        int id = c.id == control_none ? wxID_ANY : c.id;
        wxWindow* made = nullptr;
        switch (c.kind) {
        case ControlKind::push_button:
        case ControlKind::default_button: {
            auto* button = new wxButton(w->panel, id, text, at, size);
            if (c.kind == ControlKind::default_button) button->SetDefault();
            made = button;
            break;
        }
        case ControlKind::check_box: made = new wxCheckBox(w->panel, id, text, at, size); break;
        case ControlKind::radio_button: made = new wxRadioButton(w->panel, id, text, at, size, c.group ? wxRB_GROUP : 0); break;
        case ControlKind::group_box: made = new wxStaticBox(w->panel, id, text, at, size); break;
        case ControlKind::label:
        case ControlKind::static_text: {
            auto* label = new wxStaticText(w->panel, id, "", at, size, wxST_NO_AUTORESIZE | wxALIGN_LEFT);
            label->SetLabelText(text);
            made = label;
            break;
        }
        case ControlKind::centered_text: {
            auto* label = new wxStaticText(w->panel, id, "", at, size, wxST_NO_AUTORESIZE | wxALIGN_CENTRE_HORIZONTAL);
            label->SetLabelText(text);
            made = label;
            break;
        }
        case ControlKind::picture_place: w->places[c.id] = wxRect(at, size); return;
        case ControlKind::icon: made = new wxStaticBitmap(w->panel, id, picture(std::atoi(c.text)), at); break;
        case ControlKind::edit: made = new wxTextCtrl(w->panel, id, text, at, size); break;
        case ControlKind::password_edit: made = new wxTextCtrl(w->panel, id, text, at, size, wxTE_PASSWORD); break;
        case ControlKind::list_box: made = new wxListBox(w->panel, id, at, size); break;
        case ControlKind::drop_down: made = new wxChoice(w->panel, id, at, size); break;
        case ControlKind::up_down: made = new wxSpinButton(w->panel, id, at, size, wxSP_VERTICAL | wxSP_ARROW_KEYS); break;
        }
        if (c.disabled) made->Disable();
        if (auto* edit = dynamic_cast<wxTextCtrl*>(made); edit && c.id != control_none) apply_key_filter(edit, control_state(window, c.id).key_filter);
        if (c.kind == ControlKind::up_down) {
            // The arrows step from the position the buddy shows, and the buddy's new text is what
            // the dialog hears of.
            int id_of_up_down = c.id;
            auto step = [window, id_of_up_down](wxSpinEvent& e, int delta) {
                e.Veto();
                const ControlState& state = control_state(window, id_of_up_down);
                if (!state.buddy) {
                    e.Skip();
                    return;
                }
                int before = ::up_down_position(window, id_of_up_down);
                set_up_down_position(window, id_of_up_down, before + (state.low <= state.high ? delta : -delta));
                if (::up_down_position(window, id_of_up_down) != before)
                    send_command(window, state.buddy, static_cast<int>(Notification::text_changed));
            };
            made->Bind(wxEVT_SPIN_UP, [step](wxSpinEvent& e) { step(e, 1); });
            made->Bind(wxEVT_SPIN_DOWN, [step](wxSpinEvent& e) { step(e, -1); });
        }
        if (c.id != control_none) w->controls[c.id] = made;
    }

    // Commands of a dialog's (or a page's) own controls; they stop here, so a page's buttons never
    // reach the sheet around it.
    static void bind_control_events(Window* window, wxWindow* top) {
        constexpr int clicked = static_cast<int>(Notification::clicked);
        constexpr int selection_changed = static_cast<int>(Notification::selection_changed);
        top->Bind(wxEVT_BUTTON, [window](wxCommandEvent& e) { send_command(window, e.GetId(), clicked); });
        top->Bind(wxEVT_CHECKBOX, [window](wxCommandEvent& e) {
            control_state(window, e.GetId()).checked = e.IsChecked();
            send_command(window, e.GetId(), clicked);
        });
        top->Bind(wxEVT_RADIOBUTTON, [window](wxCommandEvent& e) { send_command(window, e.GetId(), clicked); });
        top->Bind(wxEVT_TEXT, [window](wxCommandEvent& e) {
            control_state(window, e.GetId()).text = e.GetString().utf8_string();
            send_command(window, e.GetId(), static_cast<int>(Notification::text_changed));
        });
        top->Bind(wxEVT_LISTBOX, [window](wxCommandEvent& e) { send_command(window, e.GetId(), selection_changed); });
        top->Bind(wxEVT_LISTBOX_DCLICK, [window](wxCommandEvent& e) {
            send_command(window, e.GetId(), static_cast<int>(Notification::double_click));
        });
        top->Bind(wxEVT_CHOICE, [window](wxCommandEvent& e) { send_command(window, e.GetId(), selection_changed); });
    }

    void bind_events(Window* window, WxWindow* w) {
        wxTopLevelWindow* top = w->top;
        bind_control_events(window, top);
        bind_window_events(window, w);
    }

    static void bind_window_events(Window* window, WxWindow* w) {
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
                        if (live_windows.count(window)) send_command(window, command, 0);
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
    }

    wxGUIEventLoop* main_loop_ = nullptr;
    wxTimer* tray_watch_ = nullptr;
    bool tray_available_ = false;
};

WxBackend* backend_instance = nullptr;

void flush_stale_labels() {
    std::vector<std::pair<Window*, int>> labels(stale_labels.begin(), stale_labels.end());
    stale_labels.clear();
    for (const auto& [window, control] : labels) {
        if (!live_windows.count(window)) continue;
        if (auto* label = dynamic_cast<wxStaticText*>(widget(window, control)))
            label->SetLabelText(wxString::FromUTF8(control_state(window, control).text.c_str()));
    }
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(AmbrelleApp);

UiBackend* start_wx_backend(int argc, char** argv) {
    if (backend_instance) return backend_instance;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
    wxApp::SetInstance(new AmbrelleApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) return nullptr;
    backend_instance = new WxBackend;
    set_ui_backend(backend_instance);
    become_ui_thread();
    return backend_instance;
}

void pump_wx_events(int milliseconds) {
    if (!wxTheApp) return;
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.ScheduleExit(0); });
    timer.StartOnce(milliseconds);
    loop.Run();
}

bool save_screenshot(Window* window, const char* png_path) {
    // Let the window manager map and the toolkit paint whatever changed last.
    pump_wx_events(150);
    wxRect area(0, 0, 0, 0);
    if (window) {
        WxWindow* w = widgets(window);
        if (!w || !w->top->IsShown()) return false;
        area = w->top->GetScreenRect();
    } else {
        area.SetSize(wxGetDisplaySize());
    }
    // The toolkit's screen context keeps the first picture it took; the X server's is always current.
    std::vector<unsigned char> rgb;
    if (!capture_screen_rgb(area.x, area.y, area.width, area.height, &rgb)) return false;
    wxImage image(area.width, area.height, rgb.data(), true);
    return image.SaveFile(wxString::FromUTF8(png_path), wxBITMAP_TYPE_PNG);
}

bool open_popup_menu_texts(std::string* texts) {
    if (!open_menu) return false;
    texts->clear();
    for (wxMenuItem* item : open_menu->GetMenuItems()) {
        if (!texts->empty()) *texts += "\n";
        if (!item->IsSeparator()) *texts += item->GetItemLabelText().utf8_string();
    }
    return true;
}

void close_popup_menu() {
    if (!open_menu) return;
    // The toolkit has no call that closes an open pop-up; GTK's own does, and GTK is loaded.
    using Popdown = void (*)(void*);
    static auto popdown = reinterpret_cast<Popdown>(dlsym(RTLD_DEFAULT, "gtk_menu_popdown"));
    if (popdown) popdown(open_menu->m_menu);
}

std::string wx_widget_class(Window* window, int control) {
    wxWindow* c = widget(window, control);
    return c ? wxString(c->GetClassInfo()->GetClassName()).utf8_string() : std::string();
}

void play_next_modal(int delay_ms, std::function<void(Window*)> player) {
    next_modal_delay = delay_ms;
    next_modal_player = std::move(player);
}

bool answer_open_message_box(int answer) {
    if (!open_box) return false;
    open_box->EndModal(answer == IDYES ? wxID_YES : answer == IDNO ? wxID_NO : wxID_OK);
    return true;
}

bool place_screen_rect(Window* window, int control, int* x, int* y, int* width, int* height) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    wxRect rect;
    auto place = w->places.find(control);
    if (place != w->places.end()) rect = place->second;
    else if (wxWindow* c = widget(window, control)) rect = c->GetRect();
    else return false;
    wxPoint at = w->panel->ClientToScreen(rect.GetPosition());
    *x = at.x;
    *y = at.y;
    *width = rect.width;
    *height = rect.height;
    return true;
}

bool click_in_window(Window* window, int x, int y) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    wxPoint at = w->top->ClientToScreen(wxPoint(x, y));
    wxUIActionSimulator mouse;
    return mouse.MouseMove(at) && mouse.MouseClick();
}

bool press_key_on_screen(Window* window, const char* key) {
    wxTopLevelWindow* target = nullptr;
    if (window && widgets(window)) target = widgets(window)->top;
    else if (!window) target = open_box;
    if (!target || !target->IsShown()) return false;
    int code = std::strcmp(key, "Escape") == 0 ? WXK_ESCAPE : std::strcmp(key, "Return") == 0 ? WXK_RETURN : 0;
    if (!code) return false;
    wxUIActionSimulator keyboard;
    wxRect area = target->GetScreenRect();
    return keyboard.MouseMove(area.x + area.width / 2, area.y + area.height / 2) && keyboard.Char(code);
}

bool close_open_message_box() {
    if (!open_box) return false;
    open_box->Close();
    return true;
}

bool open_message_box_icon(int* width, int* height) {
    if (!open_box) return false;
    const wxIcon& shown = open_box->GetIcon();
    if (!shown.IsOk()) return false;
    *width = shown.GetWidth();
    *height = shown.GetHeight();
    return true;
}

static int control_number_of(Window* window, wxWindow* control) {
    WxWindow* w = widgets(window);
    if (!w || !control) return 0;
    for (const auto& [id, made] : w->controls)
        if (made == control) return id;
    return 0;
}

int focused_control(Window* window) { return control_number_of(window, wxWindow::FindFocus()); }

int default_control(Window* window) {
    WxWindow* w = widgets(window);
    return w ? control_number_of(window, w->top->GetDefaultItem()) : 0;
}

bool window_menu_open(Window* window) { return window && open_window_menus.count(window) != 0; }

bool control_text_fits(Window* window, int control, int* need_width, int* need_height, int* width, int* height) {
    if (stale_labels.count({window, control})) flush_stale_labels();
    wxWindow* c = widget(window, control);
    if (!c) return false;
    wxString text = wxString::FromUTF8(control_state(window, control).text.c_str());
    wxClientDC dc(c);
    dc.SetFont(c->GetFont());
    wxCoord w = 0, h = 0;
    dc.GetMultiLineTextExtent(text, &w, &h);
    wxSize size = c->GetSize();
    *need_width = w;
    *need_height = h;
    *width = size.x;
    *height = size.y;
    return w <= size.x && h <= size.y;
}

void run_later(int delay_ms, std::function<void()> call) {
    auto* timer = new wxTimer;
    timer->Bind(wxEVT_TIMER, [timer, call](wxTimerEvent&) {
        std::function<void()> run = call;  // as in arm_modal_player
        wxTheApp->CallAfter([timer] { delete timer; });
        run();
    });
    timer->StartOnce(delay_ms);
}
