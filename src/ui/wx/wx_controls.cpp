// The wx backend's controls: made from the layout, their texts, states, lists, key filters and
// up-down buddies, the pictures at their places, and the notifications they send.
#include <wx/spinbutt.h>
#include <wx/valtext.h>

#include <cstdlib>
#include <vector>

#include "ui/up_down_steps.h"
#include "ui/wx/wx_parts.h"

#include "../../../resources/pictures/bitmap_135.xpm"
#include "../../../resources/pictures/bitmap_136.xpm"
#include "../../../resources/pictures/bitmap_137.xpm"
#include "../../../resources/pictures/bitmap_138.xpm"
#include "../../../resources/pictures/icon_106.xpm"
#include "../../../resources/pictures/icon_141.xpm"

namespace wx_backend {

// The pictures are compiled in as XPM data, so a new one needs an include and a case here. An
// unknown number gives an invalid bitmap, which paint recognises with IsOk.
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

// Takes the same numbers as picture.
wxIcon icon(int number) {
    wxIcon result;
    result.CopyFromBitmap(picture(number));
    return result;
}

void flush_stale_labels() {
    // Works on a copy and empties the set first, so a label that changes during the loop waits for
    // the next flush and does not alter the set being walked. The text comes from the control's
    // state at this moment, so the latest one wins.
    std::vector<std::pair<Window*, int>> labels(stale_labels.begin(), stale_labels.end());
    stale_labels.clear();
    for (const auto& [window, control] : labels) {
        // The window may have been torn down since its label changed.
        if (!live_windows.count(window)) continue;
        if (auto* label = dynamic_cast<wxStaticText*>(widget(window, control)))
            label->SetLabelText(wxString::FromUTF8(control_state(window, control).text.c_str()));
    }
}

void WxBackend::set_control_text(Window* window, int control, const char* text) {
    UiBackend::set_control_text(window, control, text);
    wxWindow* c = widget(window, control);
    wxString value = wxString::FromUTF8(text ? text : "");
    if (auto* edit = dynamic_cast<wxTextCtrl*>(c)) {
        // ChangeValue, unlike SetValue, raises no text event, so text set by the program is not
        // reported back to it as typing.
        edit->ChangeValue(value);
    } else if (dynamic_cast<wxStaticText*>(c)) {
        // The widget is written later, together with other waiting labels: a counter set fifty
        // times within label_refresh_ms is drawn once. control_text flushes first, so readers
        // never see the old text.
        stale_labels.insert({window, control});
        if (!label_timer) {
            label_timer = new wxTimer;
            label_timer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { flush_stale_labels(); });
        }
        // A running timer is left alone. Restarting it at each change would put the refresh off
        // for as long as changes keep coming.
        if (!label_timer->IsRunning()) label_timer->StartOnce(label_refresh_ms);
    } else if (c) {
        // SetLabel reads "&" as the mark of an access key, which suits buttons and check boxes;
        // static texts go through SetLabelText, which shows it as it is.
        c->SetLabel(value);
    }
}

std::string WxBackend::control_text(Window* window, int control) {
    wxWindow* c = widget(window, control);
    if (!c) return UiBackend::control_text(window, control);
    // The text below is read from the widget, which must catch up with the state first.
    if (stale_labels.count({window, control})) flush_stale_labels();
    if (auto* edit = dynamic_cast<wxTextCtrl*>(c)) return edit->GetValue().utf8_string();
    // GetLabelText drops the access key marks: a button labelled "&Start" reads back as "Start".
    if (auto* label = dynamic_cast<wxControl*>(c)) return label->GetLabelText().utf8_string();
    return c->GetLabel().utf8_string();
}

void WxBackend::enable_control(Window* window, int control, bool enabled) {
    UiBackend::enable_control(window, control, enabled);
    if (wxWindow* c = widget(window, control)) c->Enable(enabled);
}

bool WxBackend::is_control_enabled(Window* window, int control) {
    wxWindow* c = widget(window, control);
    // wx also counts a control as disabled while a parent of it is disabled.
    return c ? c->IsEnabled() : UiBackend::is_control_enabled(window, control);
}

void WxBackend::set_control_focus(Window* window, int control) {
    UiBackend::set_control_focus(window, control);
    // After the events under way: a window that is about to show gives its first control the focus
    // when it does, and this comes after that.
    wxTheApp->CallAfter([window, control] {
        if (!live_windows.count(window)) return;
        if (wxWindow* c = widget(window, control); c && c->IsEnabled()) c->SetFocus();
    });
}

void WxBackend::check_control(Window* window, int control, bool checked) {
    UiBackend::check_control(window, control, checked);
    wxWindow* c = widget(window, control);
    if (auto* box = dynamic_cast<wxCheckBox*>(c)) box->SetValue(checked);
    else if (auto* radio = dynamic_cast<wxRadioButton*>(c)) {
        // Unchecking the chosen button of a group leaves nothing chosen: the hidden first one is.
        wxRadioButton* first = radio->GetFirstInGroup();
        if (!checked && radio->GetValue() && first && first != radio && !first->IsShown()) first->SetValue(true);
        else radio->SetValue(checked);
    }
}

// Asks the widget, because choosing one radio button clears the others of its group and the event
// handler records none of that in the state.
bool WxBackend::is_control_checked(Window* window, int control) {
    wxWindow* c = widget(window, control);
    if (auto* box = dynamic_cast<wxCheckBox*>(c)) return box->GetValue();
    if (auto* radio = dynamic_cast<wxRadioButton*>(c)) return radio->GetValue();
    return UiBackend::is_control_checked(window, control);
}

void WxBackend::limit_control_text(Window* window, int control, int limit) {
    UiBackend::limit_control_text(window, control, limit);
    // For wx a maximum length of 0 means no limit.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(widget(window, control))) edit->SetMaxLength(static_cast<unsigned long>(limit));
}

void WxBackend::set_key_filter(Window* window, int control, KeyFilter filter) {
    UiBackend::set_key_filter(window, control, filter);
    if (auto* edit = dynamic_cast<wxTextCtrl*>(widget(window, control))) apply_key_filter(edit, filter);
}

// SetValidator stores a clone, so the local validators may go out of scope. They act on typed
// keys; text the program sets with ChangeValue passes unfiltered. The case none replaces an
// earlier filter.
void WxBackend::apply_key_filter(wxTextCtrl* edit, KeyFilter filter) {
    switch (filter) {
    case KeyFilter::none: edit->SetValidator(wxDefaultValidator); break;
    case KeyFilter::digits: edit->SetValidator(wxTextValidator(wxFILTER_DIGITS)); break;
    case KeyFilter::member_name: {
        wxTextValidator keys(wxFILTER_INCLUDE_CHAR_LIST);
        // ASCII letters, digits and the underscore only, so accented letters and spaces are
        // refused.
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

// With a buddy the widget is only a pair of arrows: the position is the buddy's number, and the
// widget's own value waits in the middle of a wide range, so that neither arrow ever stands at an
// end of it. The value goes back to the middle after each step, never inside the widget's own
// event: set there, the toolkit would raise the event again, and again.
constexpr int arrows_range = 1 << 20;
constexpr int arrows_middle = arrows_range / 2;

static void hold_arrows_free(wxSpinButton* spin) {
    if (spin->GetMax() == arrows_range) return;
    spin->SetRange(0, arrows_range);
    spin->SetValue(arrows_middle);
}

void WxBackend::set_up_down(Window* window, int control, int low, int high, int position) {
    UiBackend::set_up_down(window, control, low, high, position);
    auto* spin = dynamic_cast<wxSpinButton*>(widget(window, control));
    if (!spin) return;
    if (control_state(window, control).buddy) return hold_arrows_free(spin);
    spin->SetRange(std::min(low, high), std::max(low, high));
    spin->SetValue(control_state(window, control).position);
}

int WxBackend::up_down_position(Window* window, int control) {
    // With a buddy the edit's number counts, as the user may have typed it.
    if (control_state(window, control).buddy) return UiBackend::up_down_position(window, control);
    if (auto* spin = dynamic_cast<wxSpinButton*>(widget(window, control))) return spin->GetValue();
    return UiBackend::up_down_position(window, control);
}

// The up-down whose buddy the edit is; 0 for none.
static int up_down_of_buddy(Window* window, int edit) {
    for (const auto& [control, state] : window_state(window).controls)
        if (state.buddy == edit) return control;
    return 0;
}

void WxBackend::bind_up_down(Window* window, wxSpinButton* spin, int up_down) {
    auto arrow = [window, spin, up_down](wxSpinEvent& e, int steps) {
        ControlState& state = control_state(window, up_down);
        if (!state.buddy) {
            // Without a buddy the widget's own value is the position.
            state.position = e.GetPosition();
            return;
        }
        step_up_down(window, up_down, steps);
        wxTheApp->CallAfter([window, spin] {
            if (live_windows.count(window)) spin->SetValue(arrows_middle);
        });
    };
    spin->Bind(wxEVT_SPIN_UP, [arrow](wxSpinEvent& e) { arrow(e, 1); });
    spin->Bind(wxEVT_SPIN_DOWN, [arrow](wxSpinEvent& e) { arrow(e, -1); });
}

void WxBackend::bind_buddy_keys(Window* window, wxTextCtrl* edit, int control) {
    // Up and Down in an up-down's buddy move it by one, as the arrows do.
    edit->Bind(wxEVT_KEY_DOWN, [window, control](wxKeyEvent& e) {
        int key = e.GetKeyCode();
        bool up = key == WXK_UP || key == WXK_NUMPAD_UP, down = key == WXK_DOWN || key == WXK_NUMPAD_DOWN;
        int up_down = up || down ? up_down_of_buddy(window, control) : 0;
        if (!up_down || !::is_control_enabled(window, up_down)) {
            e.Skip();
            return;
        }
        step_up_down(window, up_down, up ? 1 : -1);
    });
}

void WxBackend::list_insert(Window* window, int control, int index, const char* text, intptr_t data) {
    UiBackend::list_insert(window, control, index, text, data);
    // wxItemContainer is the common base of wxListBox and wxChoice, so one cast serves both kinds.
    // The widget receives only the text; the item's data goes to the base call, so both lists must
    // keep the same order.
    if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control)))
        items->Insert(wxString::FromUTF8(text ? text : ""), static_cast<unsigned>(index));
}

void WxBackend::list_delete(Window* window, int control, int index) {
    UiBackend::list_delete(window, control, index);
    if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control))) {
        if (index < 0) items->Clear();
        else items->Delete(static_cast<unsigned>(index));
    }
}

int WxBackend::list_selection(Window* window, int control) {
    if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control))) {
        int selection = items->GetSelection();
        // The user's choice is copied from the widget into the state, from which the base then
        // answers. Without a widget the state is used as it stands.
        control_state(window, control).selection = selection == wxNOT_FOUND ? -1 : selection;
    }
    return UiBackend::list_selection(window, control);
}

void WxBackend::list_select(Window* window, int control, int index) {
    UiBackend::list_select(window, control, index);
    if (auto* items = dynamic_cast<wxItemContainer*>(widget(window, control))) items->SetSelection(index < 0 ? wxNOT_FOUND : index);
    // The selected line shows: GTK keeps the top line where it was when lines go in above it, so a
    // list filled out of order may have scrolled its first line away.
    if (auto* box = dynamic_cast<wxListBox*>(widget(window, control)); box && index >= 0) box->EnsureVisible(index);
}

void WxBackend::draw_picture(Window* window, int place_control, int bitmap) {
    if (!wxTheApp) return;
    // Callable from any thread because the widget work is queued for the user-interface thread.
    // The window is checked when the call runs, not when it is queued, and paint relies on that
    // check: it uses the window's record without testing it for null.
    wxTheApp->CallAfter([window, place_control, bitmap] {
        if (live_windows.count(window)) paint(window, place_control, bitmap);
    });
}

void WxBackend::paint(Window* window, int place_control, int bitmap) {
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
    // Places are where the layout puts them; a panel that scrolled shows them moved with it.
    if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(w->panel)) at = scrolled->CalcScrolledPosition(at);
    if (!shown) shown = new wxStaticBitmap(w->panel, wxID_ANY, framed, at, framed.GetSize());
    else shown->SetBitmap(framed);
}

void WxBackend::create_control(Window* window, WxWindow* w, const ControlLayout& c) {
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
    case ControlKind::radio_button:
        if (c.group) {
            // GTK always shows one button of a group as chosen, the first unless told otherwise; a
            // hidden first button holds the group's "nothing chosen yet", as the spec's dialogs have it.
            auto* nothing_chosen = new wxRadioButton(w->panel, wxID_ANY, "", at, wxSize(0, 0), wxRB_GROUP);
            nothing_chosen->Hide();
            nothing_chosen->SetValue(true);
        }
        made = new wxRadioButton(w->panel, id, text, at, size);
        break;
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
    case ControlKind::list_box: {
        auto* list = new wxListBox(w->panel, id, at, size);
        // GTK chooses the first line of a list without a chosen line when the list gets the focus
        // from the keyboard or the dialog; the dialog's own choice (often none, as on the agreement
        // page) stays. A click that brings the focus chooses its line, as it should.
        if (c.id != control_none) {
            int list_id = c.id;
            list->Bind(wxEVT_SET_FOCUS, [window, list, list_id](wxFocusEvent& e) {
                e.Skip();
                if (control_state(window, list_id).selection != -1 || wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY))
                    return;
                // The program may choose a line between the focus and this call (a page fills its
                // list as it is shown): only GTK's own choice is undone.
                list->CallAfter([window, list, list_id] {
                    if (control_state(window, list_id).selection == -1) list->SetSelection(wxNOT_FOUND);
                });
            });
        }
        made = list;
        break;
    }
    case ControlKind::drop_down: made = new wxChoice(w->panel, id, at, size); break;
    case ControlKind::up_down: made = new wxSpinButton(w->panel, id, at, size, wxSP_VERTICAL | wxSP_ARROW_KEYS); break;
    }
    if (c.disabled) made->Disable();
    if (auto* edit = dynamic_cast<wxTextCtrl*>(made); edit && c.id != control_none) apply_key_filter(edit, control_state(window, c.id).key_filter);
    if (auto* spin = dynamic_cast<wxSpinButton*>(made)) {
        // GTK draws the arrows as two buttons side by side and needs their room (it warns and
        // squeezes them otherwise): a smaller place in the layout grows to it, centred on the
        // place's row so that it stays in line with its buddy.
        wxSize need = spin->GetBestSize();
        wxSize grown(std::max(size.x, need.x), std::max(size.y, need.y));
        if (grown != size) spin->SetSize(wxRect(wxPoint(at.x, at.y - (grown.y - size.y) / 2), grown));
        if (c.buddy) hold_arrows_free(spin);
        bind_up_down(window, spin, c.id);
    }
    if (auto* edit = dynamic_cast<wxTextCtrl*>(made); edit && c.id != control_none) bind_buddy_keys(window, edit, c.id);
    if (c.id != control_none) w->controls[c.id] = made;
}

// Commands of a dialog's (or a page's) own controls; they stop here, so a page's buttons never
// reach the sheet around it.
void WxBackend::bind_control_events(Window* window, wxWindow* top) {
    constexpr int clicked = static_cast<int>(Notification::clicked);
    constexpr int selection_changed = static_cast<int>(Notification::selection_changed);
    // None of these handlers calls Skip, which is what stops an event from climbing further.
    top->Bind(wxEVT_BUTTON, [window](wxCommandEvent& e) { send_command(window, e.GetId(), clicked); });
    top->Bind(wxEVT_CHECKBOX, [window](wxCommandEvent& e) {
        // The state is updated before the command goes out, so the program's handler already reads
        // the new value there.
        control_state(window, e.GetId()).checked = e.IsChecked();
        send_command(window, e.GetId(), clicked);
    });
    top->Bind(wxEVT_RADIOBUTTON, [window](wxCommandEvent& e) { send_command(window, e.GetId(), clicked); });
    top->Bind(wxEVT_TEXT, [window](wxCommandEvent& e) {
        // Stored before the command for the same reason, so the state follows each change the user
        // types.
        control_state(window, e.GetId()).text = e.GetString().utf8_string();
        send_command(window, e.GetId(), static_cast<int>(Notification::text_changed));
    });
    top->Bind(wxEVT_LISTBOX, [window](wxCommandEvent& e) { send_command(window, e.GetId(), selection_changed); });
    top->Bind(wxEVT_LISTBOX_DCLICK, [window](wxCommandEvent& e) {
        send_command(window, e.GetId(), static_cast<int>(Notification::double_click));
    });
    top->Bind(wxEVT_CHOICE, [window](wxCommandEvent& e) { send_command(window, e.GetId(), selection_changed); });
}

}  // namespace wx_backend
