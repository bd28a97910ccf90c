// The wx backend's property sheets and wizards: a book of pages with the sheet's buttons below.
#include <wx/notebook.h>
#include <wx/simplebook.h>

#include <iterator>
#include <vector>

#include "ui/wx/wx_parts.h"

namespace wx_backend {

// Makes the frame of the sheet only: the dialog, a book with one empty panel per page, and the
// button row. The controls of a page come later from build_page, which finds its panel by index,
// so the book's pages must keep the order of the sheet's page list.
bool WxBackend::build_sheet(Window* sheet) {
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
    // The layout's size is in dialog units, which depend on the font, so the book must exist
    // before the size can be converted to pixels.
    wxSize page_size = book->ConvertDialogToPixels(wxSize(state.layout->width, state.layout->height));
    for (const SheetPage& page : state.pages) {
        book->AddPage(new_content_panel(book, page_size), wxString::FromUTF8(page.title ? page.title : ""));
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
        default: return "&Finish";  // Alt+F, as Back and Next have their letters
        }
    };
    for (int id : state.wizard ? std::vector<int>(std::begin(wizard_buttons), std::end(wizard_buttons))
                               : std::vector<int>(std::begin(sheet_buttons), std::end(sheet_buttons))) {
        auto* button = new wxButton(w->dialog, id, label(id));
        // For a sheet this map holds its buttons and nothing else; update_sheet_buttons relies on
        // that, as it takes each key for a button id.
        w->controls[id] = button;
        buttons->Add(button, 0, wxLEFT, 6);
    }
    // Return in a field of a sheet presses OK, as it presses the default button of every dialog.
    if (!state.wizard) static_cast<wxButton*>(w->controls[sheet_button_ok])->SetDefault();
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    // The order matters: the sizer first gives the dialog the size its pages ask for, then that
    // size is cut to the work area if need be, and only the final size can be centred.
    w->dialog->SetSizerAndFit(sizer);
    fit_on_screen(w);
    w->dialog->Centre();
    w->dialog->Bind(wxEVT_BUTTON, [sheet](wxCommandEvent& e) { sheet_press(sheet, e.GetId()); });
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, [sheet](wxBookCtrlEvent& e) {
        // The sheet decides: the page being left may refuse.
        e.Veto();
        // The page asked for is copied out, as the event is gone when the deferred call runs; the
        // sheet may be gone by then too, hence the check against live_windows.
        int target = e.GetSelection();
        wxTheApp->CallAfter([sheet, target] {
            if (live_windows.count(sheet)) sheet_select_page(sheet, target);
        });
    });
    bind_window_events(sheet, w);
    live_windows.insert(sheet);
    return true;
}

// A page has no top-level window of its own: it borrows the sheet's and puts its controls in the
// book panel at its index. A page the sheet doesn't list, or a sheet without a book, gives false
// before anything is made.
bool WxBackend::build_page(Window* sheet, Window* page) {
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
    // Bound to the panel, since the top window here is the sheet's dialog, which all its pages
    // share.
    bind_control_events(page, w->panel);
    live_windows.insert(page);
    return true;
}

void WxBackend::show_sheet_page(Window* sheet, int index) {
    WxWindow* s = widgets(sheet);
    if (!s || !s->book) return;
    // ChangeSelection sends no page-changing event, unlike SetSelection; with the latter, the
    // handler in build_sheet would veto this change as well.
    s->book->ChangeSelection(static_cast<size_t>(index));
    if (s->page_title) {
        const char* title = window_state(sheet).pages[static_cast<size_t>(index)].title;
        s->page_title->SetLabelText(wxString::FromUTF8(title ? title : ""));
    }
}

void WxBackend::update_sheet_buttons(Window* sheet) {
    WxWindow* s = widgets(sheet);
    if (!s) return;
    for (auto& [id, button] : s->controls) {
        button->Enable(is_sheet_button_enabled(sheet, id));
        // In a wizard Next and Finish take turns: while Finish is disabled it is hidden and Next
        // shows, even if Next is itself disabled; once Finish is enabled, it shows and Next goes.
        if (window_state(sheet).wizard && (id == sheet_button_next || id == sheet_button_finish))
            button->Show(id == sheet_button_finish ? is_sheet_button_enabled(sheet, id)
                                                   : !is_sheet_button_enabled(sheet, sheet_button_finish));
    }
    // Hidden buttons take no room in the sizer, so the row has to be laid out again after a swap.
    s->top->Layout();
}

}  // namespace wx_backend
