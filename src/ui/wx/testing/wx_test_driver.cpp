// The wx backend driven by the tests: screenshots, the player of the next modal loop, the pointer
// and the keyboard, and what the tests read of the widgets.
#include "ui/wx/testing/wx_test_driver.h"

#include <wx/evtloop.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/wx/testing/screen_capture.h"
#include "ui/wx/wx_parts.h"

namespace wx_backend {

// Waits here from play_next_modal until the next modal loop takes it, so one player plays one
// loop; empty means that none is waiting.
static std::function<void(Window*)> next_modal_player;
static int next_modal_delay = 0;
// Unlike the player, this stays in force for every later box until it is replaced; an empty
// function turns it off.
static std::function<void(const std::string&, const std::string&)> unplayed_box_handler;

// A message box nobody plays: told to the handler and closed once its loop runs.
static void close_unplayed_box() {
    wxGenericMessageDialog* box = open_box;
    if (!box || !unplayed_box_handler) return;
    // The loop is not running yet at this point, so the closing is queued for it to pick up.
    wxTheApp->CallAfter([box] {
        // By the time this runs, the box may have been answered or another one opened. Comparing
        // the pointers first keeps a box that is gone from being touched.
        if (open_box != box || !unplayed_box_handler) return;
        unplayed_box_handler(box->GetTitle().utf8_string(), box->GetMessage().utf8_string());
        // A box that offers Yes and No is answered No, every other one OK.
        box->EndModal((box->GetMessageDialogStyle() & wxYES_NO) ? wxID_NO : wxID_OK);
    });
}

// Schedules the test's player for the modal loop about to start.
static void arm_next_modal_player(Window* dialog) {
    // A waiting player goes before the handler. Without a player, only a loop with no dialog, a
    // message box, is closed by itself; a real dialog stays open.
    if (!next_modal_player) {
        if (!dialog) close_unplayed_box();
        return;
    }
    // Taken out before the loop starts, so that a second modal loop opened by the player does not
    // play it again. The player may call play_next_modal for that inner loop.
    auto player = std::move(next_modal_player);
    next_modal_player = nullptr;
    // The timer has to outlive this function, which returns before the loop begins, so it lives on
    // the heap and its handler sees to its deletion.
    auto* timer = new wxTimer;
    timer->Bind(wxEVT_TIMER, [timer, player, dialog](wxTimerEvent&) {
        // A copy runs: the player may let the toolkit handle events, which deletes the timer and
        // with it this handler.
        std::function<void(Window*)> run = player;
        // Deleting the timer right here would destroy the handler while it runs; the deletion is
        // queued instead.
        wxTheApp->CallAfter([timer] { delete timer; });
        run(dialog);
    });
    timer->StartOnce(next_modal_delay);
}

}  // namespace wx_backend

using namespace wx_backend;

// Runs a nested event loop for the given time. Whatever is due in it is handled, queued calls and
// other timers included, so the state of windows may differ afterwards. Without an application it
// returns at once.
void pump_wx_events(int milliseconds) {
    if (!wxTheApp) return;
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.ScheduleExit(0); });
    // Starting the timer before Run loses nothing: it can fire only once the loop handles events.
    timer.StartOnce(milliseconds);
    loop.Run();
}

// With a null window the whole display is taken. A window's picture is cut from the screen at its
// outer rectangle, so anything lying over it is in the picture too.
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
    // The last argument makes the image use the bytes of `rgb` without copying or freeing them, so
    // the vector must outlive the image.
    wxImage image(area.width, area.height, rgb.data(), true);
    return image.SaveFile(wxString::FromUTF8(png_path), wxBITMAP_TYPE_PNG);
}

bool open_popup_menu_texts(std::string* texts) {
    if (!open_menu) return false;
    texts->clear();
    for (wxMenuItem* item : open_menu->GetMenuItems()) {
        // Separators add a line break but no text: Open, a separator and Quit come out as "Open",
        // an empty line and "Quit".
        if (!texts->empty()) *texts += "\n";
        if (!item->IsSeparator()) *texts += item->GetItemLabelText().utf8_string();
    }
    return true;
}

void close_popup_menu() {
    if (!open_menu) return;
    // The toolkit has no call that closes an open pop-up; GTK's own does, and GTK is loaded.
    using Popdown = void (*)(void*);
    // Looked up by name once, on the first call; if the symbol is not found, the function does
    // nothing.
    static auto popdown = reinterpret_cast<Popdown>(dlsym(RTLD_DEFAULT, "gtk_menu_popdown"));
    if (popdown) popdown(open_menu->m_menu);
}

// The name comes from the toolkit's own run-time class information; a control without a widget
// gives an empty string.
std::string wx_widget_class(Window* window, int control) {
    wxWindow* c = widget(window, control);
    return c ? wxString(c->GetClassInfo()->GetClassName()).utf8_string() : std::string();
}

// Must be called before the modal loop starts. A second call before then replaces the first player
// and its delay.
void play_next_modal(int delay_ms, std::function<void(Window*)> player) {
    modal_loop_hook = arm_next_modal_player;
    next_modal_delay = delay_ms;
    next_modal_player = std::move(player);
}

void on_unplayed_message_box(std::function<void(const std::string& title, const std::string& text)> handler) {
    unplayed_box_handler = std::move(handler);
    // The same hook as in play_next_modal, so the two can be set in either order and work side by
    // side.
    modal_loop_hook = arm_next_modal_player;
}

bool answer_open_message_box(int answer) {
    if (!open_box) return false;
    // Any answer other than IDYES and IDNO ends the box as OK, whatever buttons it shows.
    open_box->EndModal(answer == IDYES ? wxID_YES : answer == IDNO ? wxID_NO : wxID_OK);
    return true;
}

bool place_screen_rect(Window* window, int control, int* x, int* y, int* width, int* height) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    wxRect rect;
    // A rectangle recorded in `places` wins over the widget's own. Both are taken as relative to
    // the panel, so only the position is converted to the screen; the size stays.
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
    // The point counts from the top left of the window's client area, not of its frame.
    wxPoint at = w->top->ClientToScreen(wxPoint(x, y));
    wxUIActionSimulator mouse;
    // This moves the real pointer, and the click is not sent when the move fails. The program sees
    // it only when its events are next handled, for instance in pump_wx_events.
    return mouse.MouseMove(at) && mouse.MouseClick();
}

bool press_key_on_screen(Window* window, const char* key) {
    wxTopLevelWindow* target = nullptr;
    // Only a null window means the open message box; a window without widgets gives false and does
    // not fall back to the box.
    if (window && widgets(window)) target = widgets(window)->top;
    else if (!window) target = open_box;
    if (!target || !target->IsShown()) return false;
    static const std::pair<const char*, int> codes[] = {
        {"Escape", WXK_ESCAPE}, {"Return", WXK_RETURN}, {"Up", WXK_UP}, {"Down", WXK_DOWN}};
    // "alt+" before the key holds Alt down with it, as a button's letter is pressed.
    int modifiers = wxMOD_NONE;
    // "alt+s" becomes the key "s" with wxMOD_ALT; the rest of the name then goes through the same
    // lookup as a plain key.
    if (std::strncmp(key, "alt+", 4) == 0) {
        modifiers = wxMOD_ALT;
        key += 4;
    }
    int code = 0;
    // Names must match exactly, case included. A longer name that is not in the table leaves the
    // code at 0, and nothing is pressed.
    for (const auto& [name, value] : codes)
        if (std::strcmp(key, name) == 0) code = value;
    // A key of one printable character types that character.
    if (!code && key[0] > ' ' && key[0] < 0x7F && key[1] == '\0') code = key[0];
    if (!code) return false;
    wxUIActionSimulator keyboard;
    // The key goes to whatever has the keyboard focus. When X lets the focus follow the pointer,
    // that is the window under it, so the pointer is first put in the middle of the target.
    wxRect area = target->GetScreenRect();
    return keyboard.MouseMove(area.x + area.width / 2, area.y + area.height / 2) && keyboard.Char(code, modifiers);
}

bool close_open_message_box() {
    if (!open_box) return false;
    // Goes the way of the window's close button and leaves the result to the box, where
    // answer_open_message_box sets it directly.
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

// Looks a widget up backwards in the window's controls; 0 stands for none. The widget itself must
// match, so focus inside a child of a composite control gives 0.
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
    // Flushed before anything is measured, so that the widget is not read while its label is still
    // pending.
    if (stale_labels.count({window, control})) flush_stale_labels();
    wxWindow* c = widget(window, control);
    if (!c) return false;
    // The text is the one in the control's state, measured in the widget's font. Line breaks in it
    // count, but nothing is wrapped, and the comparison leaves no room for borders: a text 80 wide
    // does not fit a control 75 wide.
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

// A label wraps its text at its width, as the toolkit draws it: the lines are made word by word
// with the control's font, and their heights added up.
static wxSize wrapped_text_size(wxWindow* control, const wxString& text) {
    wxClientDC dc(control);
    dc.SetFont(control->GetFont());
    int width = control->GetSize().x, widest = 0, height = 0;
    // The '\0' switches off wxSplit's escape character; otherwise a backslash in the text would be
    // taken as one.
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        wxString line;
        auto close_line = [&] {
            wxCoord w = 0, h = 0;
            // An empty line has no height of its own, so a space is measured in its place and a
            // blank paragraph still counts as a line.
            dc.GetTextExtent(line.empty() ? wxString(" ") : line, &w, &h);
            widest = std::max(widest, static_cast<int>(w));
            height += h;
        };
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            wxString longer = line.empty() ? word : line + " " + word;
            wxCoord w = 0, h = 0;
            dc.GetTextExtent(longer, &w, &h);
            // At width 100 with a space of 5, words of 40, 50 and 30 give a first line of 95;
            // adding the third would make 130, so it starts a second line. A single word wider
            // than the control is not broken: it makes `widest` exceed the width, which shows the
            // caller that it does not fit.
            if (w > width && !line.empty()) {
                close_line();
                line = word;
            } else {
                line = longer;
            }
        }
        // The loop closes a line only when a further word overflows it, so the last one is still
        // open here.
        close_line();
    }
    return wxSize(widest, height);
}

bool control_wanted_size(Window* window, int control, int* want_width, int* want_height, int* width, int* height) {
    if (stale_labels.count({window, control})) flush_stale_labels();
    wxWindow* c = widget(window, control);
    if (!c) return false;
    // A label is measured at its present width, so one that is too narrow mostly shows as a want
    // of height. Other controls give the toolkit's best size.
    wxSize want = dynamic_cast<wxStaticText*>(c)
                      ? wrapped_text_size(c, wxString::FromUTF8(control_state(window, control).text.c_str()))
                      : c->GetBestSize();
    wxSize size = c->GetSize();
    *want_width = want.x;
    *want_height = want.y;
    *width = size.x;
    *height = size.y;
    return want.x <= size.x && want.y <= size.y;
}

bool window_screen_rect(Window* window, int* x, int* y, int* width, int* height) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    wxRect rect = w->top->GetScreenRect();
    *x = rect.x;
    *y = rect.y;
    *width = rect.width;
    *height = rect.height;
    return true;
}

// Returns at once; the call is made from an event loop, be it the main one, a modal one or
// pump_wx_events.
void run_later(int delay_ms, std::function<void()> call) {
    auto* timer = new wxTimer;
    timer->Bind(wxEVT_TIMER, [timer, call](wxTimerEvent&) {
        std::function<void()> run = call;  // as in arm_modal_player
        wxTheApp->CallAfter([timer] { delete timer; });
        run();
    });
    timer->StartOnce(delay_ms);
}

std::string wizard_page_title(Window* sheet) {
    WxWindow* w = widgets(sheet);
    return w && w->page_title ? w->page_title->GetLabelText().utf8_string() : std::string();
}

bool click_control(Window* window, int control, int x_percent, int y_percent) {
    wxWindow* c = widget(window, control);
    if (!c || !c->IsShownOnScreen()) return false;
    wxRect area = c->GetScreenRect();
    wxUIActionSimulator mouse;
    // Percentages count from the control's top left: at x 200 with a width of 80, 25 gives 220.
    // 100 gives 280, one pixel past the right edge, so stay below it.
    return mouse.MouseMove(area.x + area.width * x_percent / 100, area.y + area.height * y_percent / 100) &&
           mouse.MouseClick();
}

bool focus_control(Window* window, int control) {
    wxWindow* c = widget(window, control);
    if (!c || !c->IsShownOnScreen()) return false;
    // True says that the focus was asked for; focused_control tells where it went.
    c->SetFocus();
    return true;
}

int list_top_line(Window* window, int control) {
    auto* box = dynamic_cast<wxListBox*>(widget(window, control));
    // -1 means that the control is missing or is no list box.
    return box ? box->GetTopItem() : -1;
}

bool click_menu_bar_item(Window* window, int index) {
    WxWindow* w = widgets(window);
    auto* frame = w ? dynamic_cast<wxFrame*>(w->top) : nullptr;
    wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
    auto* shell = bar ? static_cast<GtkWidget*>(bar->GetHandle()) : nullptr;
    if (!shell || !GTK_IS_CONTAINER(shell)) return false;
    // The list is the caller's to free, but the widgets in it still belong to the menu bar, so
    // `item` stays valid after g_list_free.
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    // An index past the end gives null, and so does a negative one, which the cast turns into a
    // huge number.
    auto* item = static_cast<GtkWidget*>(g_list_nth_data(items, static_cast<guint>(index)));
    g_list_free(items);
    if (!item || !gtk_widget_get_window(item)) return false;
    GtkAllocation place;
    gtk_widget_get_allocation(item, &place);
    int x = 0, y = 0;
    // The allocation counts from the origin of the GDK window the item is drawn in, so the two are
    // added: origin 300, place 50 and width 60 put the click at 380.
    gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
    wxUIActionSimulator mouse;
    return mouse.MouseMove(x + place.x + place.width / 2, y + place.y + place.height / 2) && mouse.MouseClick();
}

namespace {

// What the control needs to show its text whole, in pixels, as GTK lays it out.
wxSize text_need(wxWindow* control, const ControlLayout& layout, wxSize has) {
    auto* gtk = static_cast<GtkWidget*>(control->GetHandle());
    if (layout.kind == ControlKind::group_box) {
        // The frame's caption stands in its top edge, inset from both sides.
        GtkWidget* caption = GTK_IS_FRAME(gtk) ? gtk_frame_get_label_widget(GTK_FRAME(gtk)) : nullptr;
        int natural = 0;
        if (caption) gtk_widget_get_preferred_width(caption, nullptr, &natural);
        // One average character width is added on each side: a caption of 90 with characters of 8
        // needs 106.
        return wxSize(natural + 2 * control->GetCharWidth(), 0);
    }
    if (layout.kind == ControlKind::label || layout.kind == ControlKind::static_text ||
        layout.kind == ControlKind::centered_text) {
        // A label wraps at its width: its longest word must fit, and the lines its height.
        int minimum = 0, height = 0;
        gtk_widget_get_preferred_width(gtk, &minimum, nullptr);
        // The height is asked for at the width the control has now, since a narrower label wraps
        // into more lines.
        gtk_widget_get_preferred_height_for_width(gtk, has.x, nullptr, &height);
        return wxSize(minimum, height);
    }
    if ((layout.kind == ControlKind::push_button || layout.kind == ControlKind::default_button) && GTK_IS_BIN(gtk) &&
        gtk_bin_get_child(GTK_BIN(gtk))) {
        // GTK's padding of a button is generous; its text shows whole with a few pixels each side.
        int natural = 0;
        gtk_widget_get_preferred_width(gtk_bin_get_child(GTK_BIN(gtk)), nullptr, &natural);
        // Measured on the button's child, without the button's own padding: a text of 60 needs 72.
        return wxSize(natural + 12, 0);
    }
    int natural_width = 0, natural_height = 0;
    gtk_widget_get_preferred_width(gtk, nullptr, &natural_width);
    gtk_widget_get_preferred_height(gtk, nullptr, &natural_height);
    // A text that fits the width shows whole in a button or box a few pixels lower than GTK would
    // like it: the height counts only when it cuts the letters (below their line height).
    return wxSize(natural_width, std::min(natural_height, control->GetCharHeight()));
}

}  // namespace

// Returns one line of text for each control whose text does not fit. An empty result also comes
// from a window with no dialog layout or no widgets, so it proves nothing for those.
std::vector<std::string> cut_texts(Window* window) {
    std::vector<std::string> cut;
    const DialogLayout* layout = dialog_layout(window);
    if (!layout || !widgets(window)) return cut;
    if (!stale_labels.empty()) flush_stale_labels();
    for (size_t i = 0; i < layout->control_count; ++i) {
        const ControlLayout& c = layout->controls[i];
        bool has_text = c.kind == ControlKind::label || c.kind == ControlKind::static_text ||
                        c.kind == ControlKind::centered_text || c.kind == ControlKind::push_button ||
                        c.kind == ControlKind::default_button || c.kind == ControlKind::check_box ||
                        c.kind == ControlKind::radio_button || c.kind == ControlKind::group_box;
        if (!has_text) continue;
        // Controls without a number are found by their place.
        wxWindow* control = c.id != control_none ? widget(window, c.id) : nullptr;
        // The layout is in dialog units, while the children's positions are in pixels.
        wxPoint at = widgets(window)->panel->ConvertDialogToPixels(wxPoint(c.x, c.y));
        // Position and text must both match, the text with the child's mnemonic marks removed.
        // When several children match, the last one is taken.
        if (!control)
            for (wxWindow* child : widgets(window)->panel->GetChildren())
                if (child->GetPosition() == at && wxString::FromUTF8(c.text ? c.text : "") == wxControl::RemoveMnemonics(child->GetLabel()))
                    control = child;
        if (!control) continue;
        // The text shown now is what counts; the layout's text stands in when the state has none.
        std::string text = c.id != control_none ? control_state(window, c.id).text : std::string(c.text ? c.text : "");
        if (text.empty()) text = c.text ? c.text : "";
        if (text.empty()) continue;
        wxSize has = control->GetSize();
        wxSize need = text_need(control, c, has);
        if (need.x <= has.x && need.y <= has.y) continue;
        char line[600];
        // Reads like: control 12 "Save as": needs 84x0, has 70x23. snprintf cuts a very long text
        // at the buffer's end.
        std::snprintf(line, sizeof line, "control %d \"%s\": needs %dx%d, has %dx%d", c.id, text.c_str(), need.x, need.y,
                      has.x, has.y);
        cut.push_back(line);
    }
    return cut;
}

static ScreenRect screen_rect(const wxRect& r) { return ScreenRect{r.x, r.y, r.width, r.height}; }

bool window_screen_rect(Window* window, ScreenRect* rect) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    *rect = screen_rect(w->top->GetScreenRect());
    return true;
}

bool window_screen_area(Window* window, ScreenRect* area) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    *area = screen_rect(screen_area_of(w->top));
    return true;
}

bool control_screen_rect(Window* window, int control, ScreenRect* rect) {
    wxWindow* c = widget(window, control);
    if (!c) return false;
    *rect = screen_rect(c->GetScreenRect());
    return true;
}

bool content_screen_rect(Window* window, ScreenRect* rect) {
    WxWindow* w = widgets(window);
    if (!w || !w->panel) return false;
    *rect = screen_rect(w->panel->GetScreenRect());
    return true;
}

bool window_content_scrolls(Window* window) {
    WxWindow* w = widgets(window);
    if (!w) return false;
    auto scrolls = [](wxWindow* panel) {
        // A panel of any other class cannot scroll and counts as not scrolling.
        auto* scrolled = dynamic_cast<wxScrolledWindow*>(panel);
        if (!scrolled) return false;
        wxSize shown = scrolled->GetClientSize(), content = scrolled->GetVirtualSize();
        return content.x > shown.x || content.y > shown.y;
    };
    // In a window with a book every page is tested, not just the one in front, and the panel is
    // left out.
    if (w->book) {
        for (size_t i = 0; i < w->book->GetPageCount(); ++i)
            if (scrolls(w->book->GetPage(i))) return true;
        return false;
    }
    return scrolls(w->panel);
}

bool content_shows_whole_or_scrolls(Window* window) {
    WxWindow* w = widgets(window);
    const DialogLayout* layout = dialog_layout(window);
    if (!w || !w->panel || !layout) return false;
    // The size the layout asks for, turned from dialog units into pixels; it is compared with the
    // client area, which leaves out scroll bars.
    wxSize content = w->panel->ConvertDialogToPixels(wxSize(layout->width, layout->height));
    wxSize shown = w->panel->GetClientSize();
    if (shown.x >= content.x && shown.y >= content.y) return true;
    auto* scrolled = dynamic_cast<wxScrolledWindow*>(w->panel);
    int step_x = 0, step_y = 0;
    if (scrolled) scrolled->GetScrollPixelsPerUnit(&step_x, &step_y);
    wxSize reach = scrolled ? scrolled->GetVirtualSize() : shown;
    // A step of 0 means that wxScrolledWindow does not scroll that way, so both must be set, even
    // if only one direction is short. For content of 600x500 in a view of 600x400, a virtual size
    // of 600x500 passes, while 600x450 would leave the last 50 rows out of reach.
    return scrolled && step_x > 0 && step_y > 0 && reach.x >= content.x && reach.y >= content.y;
}
