// In-memory dialog templates (DLGTEMPLATEEX) from the layout tables: positions and sizes in dialog
// units, "MS Shell Dlg" at 8 points, the table's order as the tab order, the default button as the
// layout names it. The dialog manager then lays them out at the system's font and scaling.

#include "ui/win32/win32_parts.h"

namespace win32_backend {

namespace {

class TemplateWriter {
public:
    void word(WORD value) { words_.push_back(value); }
    void dword(DWORD value) {
        word(LOWORD(value));
        word(HIWORD(value));
    }
    void text(const std::wstring& value) {
        for (wchar_t c : value) word(static_cast<WORD>(c));
        word(0);
    }
    void ordinal(WORD value) {
        word(0xFFFF);
        word(value);
    }
    // Items start on a DWORD boundary.
    void align() {
        if (words_.size() % 2) word(0);
    }
    void header(DWORD style, DWORD ex_style, DWORD help_id, WORD items, int width, int height,
                const std::wstring& caption) {
        word(1);       // dlgVer
        word(0xFFFF);  // signature: the extended form
        dword(help_id);
        dword(ex_style);
        dword(style | DS_SETFONT | DS_FIXEDSYS);  // DS_SHELLFONT: "MS Shell Dlg" is the system's UI font
        count_at_ = words_.size();
        word(items);
        word(0);
        word(0);
        word(static_cast<WORD>(width));
        word(static_cast<WORD>(height));
        word(0);  // no menu: the menu bar is set on the window
        word(0);  // the dialog class
        text(caption);
        word(8);    // points
        word(FW_NORMAL);
        word(static_cast<WORD>(DEFAULT_CHARSET << 8));  // italic 0, then the character set
        text(L"MS Shell Dlg");
    }
    void item(DWORD style, DWORD ex_style, int x, int y, int width, int height, int id, WORD class_ordinal,
              const wchar_t* class_name, const std::wstring& title) {
        align();
        dword(0);  // help ID
        dword(ex_style);
        dword(style | WS_CHILD);
        word(static_cast<WORD>(x));
        word(static_cast<WORD>(y));
        word(static_cast<WORD>(width));
        word(static_cast<WORD>(height));
        dword(static_cast<DWORD>(id));
        if (class_name) text(class_name);
        else ordinal(class_ordinal);
        text(title);
        word(0);  // no creation data
        ++items_;
    }
    std::vector<WORD> finish() {
        words_[count_at_] = items_;
        return std::move(words_);
    }

private:
    std::vector<WORD> words_;
    size_t count_at_ = 0;
    WORD items_ = 0;
};

constexpr WORD button_class = 0x0080, edit_class = 0x0081, static_class = 0x0082, list_class = 0x0083,
               combo_class = 0x0085;

void add_control(TemplateWriter& out, const ControlLayout& c) {
    DWORD style = WS_VISIBLE;
    DWORD ex_style = 0;
    WORD ordinal = static_class;
    const wchar_t* named = nullptr;
    int height = c.height;
    std::wstring title = wide(c.text ? c.text : "");
    if (c.group) style |= WS_GROUP;
    if (c.disabled) style |= WS_DISABLED;
    switch (c.kind) {
    case ControlKind::push_button: style |= BS_PUSHBUTTON | WS_TABSTOP; ordinal = button_class; break;
    case ControlKind::default_button: style |= BS_DEFPUSHBUTTON | WS_TABSTOP; ordinal = button_class; break;
    case ControlKind::check_box: style |= BS_AUTOCHECKBOX | WS_TABSTOP; ordinal = button_class; break;
    case ControlKind::radio_button:
        // The first of a group takes the tab stop; the arrows move within it.
        style |= BS_AUTORADIOBUTTON | (c.group ? WS_TABSTOP : 0);
        ordinal = button_class;
        break;
    case ControlKind::group_box: style |= BS_GROUPBOX; ordinal = button_class; break;
    // The program's texts are shown as written: an ampersand is no mnemonic in a text.
    case ControlKind::label: style |= SS_LEFT | SS_NOPREFIX; break;
    case ControlKind::static_text: style |= SS_LEFT | SS_NOPREFIX; break;
    case ControlKind::centered_text: style |= SS_CENTER | SS_NOPREFIX; break;
    case ControlKind::picture_place: style &= ~static_cast<DWORD>(WS_VISIBLE); break;
    case ControlKind::icon: style |= SS_ICON | SS_CENTERIMAGE; title.clear(); break;
    case ControlKind::edit:
    case ControlKind::password_edit:
        style |= ES_AUTOHSCROLL | WS_TABSTOP | (c.kind == ControlKind::password_edit ? ES_PASSWORD : 0);
        ex_style |= WS_EX_CLIENTEDGE;
        ordinal = edit_class;
        break;
    case ControlKind::list_box:
        style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP;
        ex_style |= WS_EX_CLIENTEDGE;
        ordinal = list_class;
        title.clear();
        break;
    case ControlKind::drop_down:
        // A combo box's height in a template is that of its open list.
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        height = c.height + 80;
        ordinal = combo_class;
        title.clear();
        break;
    case ControlKind::up_down:
        // Only the arrows: the backend keeps the buddy's number, as the layer says it is kept.
        named = UPDOWN_CLASSW;
        title.clear();
        break;
    }
    out.item(style, ex_style, c.x, c.y, c.width, height, c.id, ordinal, named, title);
}

}  // namespace

std::vector<WORD> dialog_template(const DialogLayout& layout, TemplateKind kind, const char* caption) {
    TemplateWriter out;
    DWORD style = 0, ex_style = 0;
    switch (kind) {
    case TemplateKind::modal: style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME; break;
    case TemplateKind::modeless:
        style = WS_POPUP | WS_CAPTION | WS_SYSMENU | (layout.menu ? WS_MINIMIZEBOX : DS_MODALFRAME);
        // A window of its own (the main window, the installer's background) is on the task bar.
        ex_style = WS_EX_APPWINDOW;
        break;
    case TemplateKind::page: style = WS_CHILD | DS_CONTROL; ex_style = WS_EX_CONTROLPARENT; break;
    case TemplateKind::sheet: style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME; break;
    }
    out.header(style, ex_style, static_cast<DWORD>(layout.id), 0, layout.width, layout.height,
               wide(caption ? caption : ""));
    for (size_t i = 0; i < layout.control_count; ++i) add_control(out, layout.controls[i]);
    return out.finish();
}

// A sheet around pages of `pages`' size: the tabs (or a wizard's heading and rule) and the buttons.
// Margins and button sizes are the usual ones of Windows dialogs: 7 units around, 50 x 14 buttons
// 4 units apart.
std::vector<WORD> sheet_template(const DialogLayout& pages, bool wizard, const char* caption) {
    TemplateWriter out;
    constexpr int margin = 7, button_width = 50, button_height = 14, gap = 4, tab_header = 14, title_height = 12;
    int width = pages.width + 2 * margin + (wizard ? 0 : 8);
    int pages_bottom = wizard ? margin + title_height + 4 + pages.height : margin + tab_header + pages.height + 8;
    int buttons_top = pages_bottom + (wizard ? 10 : margin);
    int height = buttons_top + button_height + margin;
    out.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_CONTROLPARENT,
               static_cast<DWORD>(pages.id), 0, width, height, wide(caption ? caption : ""));
    if (wizard) {
        out.item(WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, margin, margin, pages.width, title_height, wizard_title_id,
                 static_class, nullptr, L"");
        out.item(WS_VISIBLE | SS_ETCHEDHORZ, 0, margin, pages_bottom + 4, width - 2 * margin, 1, control_none,
                 static_class, nullptr, L"");
    } else {
        out.item(WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, margin, margin, pages.width + 8,
                 pages_bottom - margin, sheet_tabs_id, 0, WC_TABCONTROLW, L"");
    }
    struct Button {
        int id;
        const wchar_t* text;
        bool is_default;
    };
    const Button sheet_buttons[] = {{sheet_button_ok, L"OK", true},
                                    {sheet_button_cancel, L"Cancel", false},
                                    {sheet_button_apply, L"&Apply", false}};
    // Next and Finish share one place; the sheet shows the one the page offers.
    const Button wizard_buttons[] = {{sheet_button_back, L"< &Back", false},
                                     {sheet_button_next, L"&Next >", true},
                                     {sheet_button_finish, L"&Finish", false},
                                     {sheet_button_cancel, L"Cancel", false}};
    const Button* buttons = wizard ? wizard_buttons : sheet_buttons;
    int count = wizard ? 4 : 3;
    constexpr int places = 3;
    int x = width - margin - places * button_width - (places - 1) * gap;
    for (int i = 0; i < count; ++i) {
        const Button& b = buttons[i];
        int left = x;
        if (wizard && b.id == sheet_button_back) left = x;
        else if (wizard && (b.id == sheet_button_next || b.id == sheet_button_finish)) left = x + button_width;
        else if (wizard) left = x + 2 * (button_width + gap);
        else left = x + i * (button_width + gap);
        // Back and Next touch, as in every wizard; Cancel keeps its distance.
        DWORD style = WS_VISIBLE | WS_TABSTOP | (b.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (b.id == sheet_button_finish) style &= ~static_cast<DWORD>(WS_VISIBLE);
        out.item(style, 0, left, buttons_top, button_width, button_height, b.id, button_class, nullptr, b.text);
    }
    return out.finish();
}

}  // namespace win32_backend
