// The wx backend: the application and its loop, message boxes, windows and their placement, the
// file and folder choosers. Controls, sheets, tray and menus are in files of their own
// (wx_controls.cpp, wx_sheets.cpp, wx_tray_menus.cpp); what the tests drive it with is in testing/.
#include "ui/wx/wx_backend.h"

#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/evtloop.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/wx/wx_parts.h"

namespace wx_backend {

// build_dialog adds a window once its widgets exist and tear_down_dialog takes it out. Calls
// queued with CallAfter and the label timer look here first, because the window may have gone
// between the queueing and the call.
std::set<Window*> live_windows;

std::set<std::pair<Window*, int>> stale_labels;
wxTimer* label_timer = nullptr;
wxMenu* open_menu = nullptr;
std::set<Window*> open_window_menus;  // windows with a menu of their menu bar open
wxGenericMessageDialog* open_box = nullptr;
void (*modal_loop_hook)(Window* dialog) = nullptr;

// Null before the widgets are built and again once tear_down_dialog has cleared the record, so
// callers test the result.
WxWindow* widgets(Window* window) { return static_cast<WxWindow*>(window_state(window).backend_data); }

// Null when the window has no widgets or the number has no widget, as for a picture place. A
// dynamic_cast of null is null again, so callers may cast the result without testing it first.
wxWindow* widget(Window* window, int control) {
    WxWindow* w = widgets(window);
    if (!w) return nullptr;
    auto it = w->controls.find(control);
    return it == w->controls.end() ? nullptr : it->second;
}

wxRect screen_area_at(wxPoint point) {
    int display = wxDisplay::GetFromPoint(point);
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
}

wxRect screen_area_of(const wxWindow* window) {
    int display = wxDisplay::GetFromWindow(window);
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
}

wxScrolledWindow* new_content_panel(wxWindow* parent, wxSize content) {
    auto* panel = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, content, wxTAB_TRAVERSAL);
    panel->SetVirtualSize(content);
    panel->SetScrollRate(panel->GetCharWidth(), panel->GetCharHeight());
    return panel;
}

void fit_on_screen(WxWindow* w) {
    wxRect area = screen_area_of(w->top);
    wxSize size = w->top->GetSize();
    if (size.x <= area.width && size.y <= area.height) return;
    // What the frame, the title and the menu bar take stays; the content gives way.
    wxSize frame = size - w->top->GetClientSize();
    wxSize client(std::min(size.x, area.width) - frame.x, std::min(size.y, area.height) - frame.y);
    if (w->book)
        for (size_t i = 0; i < w->book->GetPageCount(); ++i) w->book->GetPage(i)->SetMinSize(wxSize(1, 1));
    w->top->SetMinSize(wxDefaultSize);
    w->top->SetClientSize(client);
    w->top->Layout();
}

void close_menu_bar(WxWindow* w) {
    auto* frame = w ? dynamic_cast<wxFrame*>(w->top) : nullptr;
    wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
    auto* shell = bar ? static_cast<GtkWidget*>(bar->GetHandle()) : nullptr;
    if (shell && GTK_IS_MENU_SHELL(shell)) gtk_menu_shell_cancel(GTK_MENU_SHELL(shell));
}

void send_command(Window* window, int command, int notification) {
    // The control number goes into the low 16 bits and the notification above them: command 5 with
    // notification 1 gives 0x10005. The mask keeps a negative number from spilling into the
    // notification.
    uintptr_t wparam = static_cast<uintptr_t>(command & 0xFFFF) | (static_cast<uintptr_t>(notification) << 16);
    send_message(window, WM_COMMAND, wparam, 0);
}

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
        // wxImage reads and writes only the formats that have a registered handler.
        wxInitAllImageHandlers();
        return true;
    }
};

void WxBackend::wake() {
    // CallAfter may be used from any thread: it queues the call for the user-interface thread's
    // event loop, a modal one included. Before the application exists there is no queue, and the
    // wake does nothing.
    if (wxTheApp) wxTheApp->CallAfter([] { dispatch_pending_messages(); });
}

int WxBackend::run_loop() {
    wxGUIEventLoop loop;
    // The loop lives on the stack, so the pointer is set only while it runs; a quit_loop before or
    // after that finds null and has no effect.
    main_loop_ = &loop;
    int code = loop.Run();
    main_loop_ = nullptr;
    return code;
}

void WxBackend::quit_loop(int code) {
    if (main_loop_) main_loop_->ScheduleExit(code);
    // The program ends: a message box still open (a notice of another thread that nobody answered)
    // would keep the loop it runs in, and so the program, from ending. It goes as its close box does.
    if (open_box) open_box->EndModal((open_box->GetMessageDialogStyle() & wxYES_NO) ? wxID_NO : wxID_OK);
}

int WxBackend::message_box(Window* owner, const char* text, const char* title, unsigned style) {
    long flags = (style & MB_YESNO) ? wxYES_NO : wxOK;
    // The icon is one value in a four-bit field, not a set of flags, so the whole field is
    // compared. Testing single bits would take warning (0x30) for question (0x20) as well.
    if ((style & 0xF0) == MB_ICONWARNING) flags |= wxICON_WARNING;
    else if ((style & 0xF0) == MB_ICONQUESTION) flags |= wxICON_QUESTION;
    else if ((style & 0xF0) == MB_ICONINFORMATION) flags |= wxICON_INFORMATION;
    wxWindow* parent = nullptr;
    // Only an owner that is on the screen becomes the parent; with a hidden one the box stands on
    // its own.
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
    // Has to come before ShowModal, which returns only when the box has closed. Null because a
    // message box has no Window of its own.
    arm_modal_player(nullptr);
    int answer = box.ShowModal();
    open_box = outer;
    // A box without Yes and No falls through to IDOK, however it was closed.
    if (answer == wxID_YES) return IDYES;
    if (answer == wxID_NO) return IDNO;
    return IDOK;
}

void WxBackend::beep() { wxBell(); }

bool WxBackend::build_dialog(Window* window) {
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
        // A window without an owner is a window of the program of its own (the installer's
        // background): a dialog with no window it belongs to is taken by window managers for a
        // dialog of every window of the program, and kept above them all, the wizard it owns too.
        if (!parent && !state.modal)
            gtk_window_set_type_hint(GTK_WINDOW(w->dialog->GetHandle()), GDK_WINDOW_TYPE_HINT_NORMAL);
    } else {
        w->top = new wxFrame(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                             wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
        static_cast<wxFrame*>(w->top)->SetMenuBar(build_menu_bar(layout.menu, layout.menu_count));
    }
    if (layout.icon) w->top->SetIcon(icon(layout.icon));
    wxSize content = w->top->ConvertDialogToPixels(wxSize(layout.width, layout.height));
    w->panel = new_content_panel(w->top, content);
    state.backend_data = w;
    for (size_t i = 0; i < layout.control_count; ++i) create_control(window, w, layout.controls[i]);
    w->top->SetClientSize(content);
    fit_on_screen(w);
    w->top->Centre();
    bind_events(window, w);
    live_windows.insert(window);
    return true;
}

void WxBackend::tear_down_dialog(Window* window) {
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
    remove_tray_icon(w);
    w->top->Destroy();
    delete w;
}

int WxBackend::run_modal(Window* window) {
    WxWindow* w = widgets(window);
    // Without a dialog to run, the answer is the result of a window that has already ended, or
    // else -1.
    if (!w || !w->dialog) return window_state(window).ended ? window_state(window).result : -1;
    arm_modal_player(window);
    // Queued before ShowModal blocks; the dialog's own loop then carries it out.
    focus_default_button(window);
    return w->dialog->ShowModal();
}

void WxBackend::end_modal(Window* window, int result) {
    UiBackend::end_modal(window, result);
    WxWindow* w = widgets(window);
    // EndModal is valid only while ShowModal runs, hence the IsModal test. The result passed here
    // is what ShowModal, and so run_modal, returns.
    if (w && w->dialog && w->dialog->IsModal()) w->dialog->EndModal(result);
}

void WxBackend::show_window(Window* window, ShowCommand command) {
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
        // Window managers maximise only resizable frames, and without one nothing is maximised:
        // the window takes the screen's work area itself (the installer's background is a dialog).
        w->top->SetSize(wxGetClientDisplayRect());
        w->top->Show();
        w->top->Maximize(true);
        break;
    }
}

void WxBackend::bring_to_front(Window* window) {
    if (WxWindow* w = widgets(window); w && w->top->IsShown()) w->top->Raise();
}

void WxBackend::set_window_caption(Window* window, const char* caption) {
    UiBackend::set_window_caption(window, caption);
    if (WxWindow* w = widgets(window)) w->top->SetTitle(wxString::FromUTF8(caption ? caption : ""));
}

// The positions the program keeps (the stored window position) and the desktop's size are in the
// screen's own pixels, whatever the scale GTK draws at (which halves its coordinates at twice the
// scale): a position stored at one scale then means the same place of the screen at another.
static double screen_scale() { return wxDisplay(0u).GetScaleFactor(); }

void WxBackend::window_position(Window* window, int* left, int* top) {
    WxWindow* w = widgets(window);
    if (!w) return UiBackend::window_position(window, left, top);
    wxPoint at = w->top->GetPosition();
    *left = static_cast<int>(at.x * screen_scale());
    *top = static_cast<int>(at.y * screen_scale());
}

void WxBackend::move_window(Window* window, int left, int top) {
    WxWindow* w = widgets(window);
    if (!w) return UiBackend::move_window(window, left, top);
    wxPoint at(static_cast<int>(left / screen_scale()), static_cast<int>(top / screen_scale()));
    // A position off the screen (a stored one from another screen layout) is moved back onto the
    // screen nearest to it, whole where it fits.
    wxRect area = screen_area_at(at);
    wxSize size = w->top->GetSize();
    at.x = std::max(area.x, std::min(at.x, area.GetRight() + 1 - size.x));
    at.y = std::max(area.y, std::min(at.y, area.GetBottom() + 1 - size.y));
    UiBackend::move_window(window, static_cast<int>(at.x * screen_scale()), static_cast<int>(at.y * screen_scale()));
    w->top->Move(at);
}

void WxBackend::centre_window(Window* window, Window* over) {
    UiBackend::centre_window(window, over);
    WxWindow* w = widgets(window);
    if (!w) return;
    WxWindow* o = over ? widgets(over) : nullptr;
    // An owner that is missing, not built or hidden has no place to centre over, so the screen
    // serves instead.
    if (!o || !o->top->IsShown()) {
        w->top->CentreOnScreen();
        return;
    }
    wxRect around = o->top->GetScreenRect();
    wxSize size = w->top->GetSize();
    // The usable part of the display, without the desktop's panels.
    wxRect screen = wxGetClientDisplayRect();
    // Half the difference in size goes on each side: over a window at x 100 and 800 wide, one 400
    // wide starts at 100 + (800 - 400) / 2 = 300.
    int left = around.x + (around.width - size.x) / 2, top = around.y + (around.height - size.y) / 2;
    // Kept on the screen when the window it centres over is near an edge.
    left = std::max(screen.x, std::min(left, screen.GetRight() - size.x));
    // On a screen from 0 to 1919, a window 400 wide that would start at 1700 is moved to 1519. The
    // lower bound is applied last, so a window larger than the screen keeps its top-left corner
    // visible.
    top = std::max(screen.y, std::min(top, screen.GetBottom() - size.y));
    w->top->Move(left, top);
}

void WxBackend::desktop_size(int* width, int* height) {
    wxSize size = wxGetDisplaySize();
    *width = static_cast<int>(size.x * screen_scale());
    *height = static_cast<int>(size.y * screen_scale());
}

// The path goes both ways: on entry it is the folder the chooser starts in, and it is replaced
// only when the user confirms.
bool WxBackend::choose_folder(Window* owner, const char* title, std::string* path) {
    wxWindow* parent = owner && widgets(owner) ? widgets(owner)->top : nullptr;
    wxDirDialog chooser(parent, wxString::FromUTF8(title), wxString::FromUTF8(path->c_str()),
                        wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    arm_modal_player(nullptr);
    if (chooser.ShowModal() != wxID_OK) return false;
    *path = chooser.GetPath().utf8_string();
    return true;
}

bool WxBackend::choose_file(Window* owner, const char* title, const char* filter_name, const char* pattern,
                            std::string* path) {
    wxWindow* parent = owner && widgets(owner) ? widgets(owner)->top : nullptr;
    wxString filter = wxString::FromUTF8(filter_name) + "|" + wxString::FromUTF8(pattern);
    // The start is a folder (ending in "/") or a file in one: the chooser opens in the folder.
    wxString start = wxString::FromUTF8(path->c_str());
    wxString folder = start.BeforeLast('/') + "/", name = start.AfterLast('/');
    wxFileDialog chooser(parent, wxString::FromUTF8(title), folder, name, filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    arm_modal_player(nullptr);
    if (chooser.ShowModal() != wxID_OK) return false;
    *path = chooser.GetPath().utf8_string();
    return true;
}

// The toolkit gives the focus to the first control that takes it once the window shows; a
// dialog with a default button starts on that button, so that Return presses it.
void WxBackend::focus_default_button(Window* window) {
    const DialogLayout* layout = window_state(window).layout;
    if (!layout) return;
    for (size_t i = 0; i < layout->control_count; ++i) {
        if (layout->controls[i].kind != ControlKind::default_button) continue;
        int control = layout->controls[i].id;
        // Captures the control's number instead of its widget, which may be gone when the call
        // runs; both are looked up again then. A disabled button leaves the focus where the
        // toolkit put it.
        wxTheApp->CallAfter([window, control] {
            if (!live_windows.count(window)) return;
            if (wxWindow* button = widget(window, control); button && button->IsEnabled()) button->SetFocus();
        });
        return;
    }
}

void WxBackend::bind_events(Window* window, WxWindow* w) {
    wxTopLevelWindow* top = w->top;
    // Command events climb from a control through its parents, so binding at the top window hears
    // all the controls on the panel.
    bind_control_events(window, top);
    bind_window_events(window, w);
}

// Set once start-up has succeeded; a later start_wx_backend returns it instead of starting the
// toolkit again.
WxBackend* backend_instance = nullptr;

}  // namespace wx_backend

using namespace wx_backend;

// Defines what wx needs to know of the application class but no main, as the program has its own
// entry and starts wx through start_wx_backend.
wxIMPLEMENT_APP_NO_MAIN(AmbrelleApp);

UiBackend* start_desktop_backend(int argc, char** argv) {
    if (backend_instance) return backend_instance;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
    wxApp::SetInstance(new AmbrelleApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) return nullptr;
    backend_instance = new WxBackend;
    set_ui_backend(backend_instance);
    become_ui_thread();
    return backend_instance;
}
