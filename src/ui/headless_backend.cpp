#include "ui/headless_backend.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "ui/plain_loop_backend.h"
#include "ui/up_down_steps.h"
#include "ui/window_state.h"

namespace {

class HeadlessBackend final : public PlainLoopBackend {
public:
    void reset() {
        std::lock_guard lock(mutex_);
        answers_.clear();
        boxes_.clear();
        players_.clear();
        opened_.clear();
        unfinished_.clear();
        menu_choices_.clear();
        menus_.clear();
        pictures_.clear();
        tray_available_ = true;
        beeps_ = 0;
        chosen_files_.clear();
        choosers_ = 0;
        chosen_folders_.clear();
        folder_choosers_ = 0;
        chooser_records_.clear();
        patience_ = std::chrono::seconds(10);
        reset_loop();
    }

    using PlainLoopBackend::take_quit;

    // A queued answer is returned as it is, without a check that the box has such a button. With
    // IDYES queued and two yes/no boxes shown, the first returns IDYES and the second IDNO; both
    // are recorded with the answer they got.
    int message_box(Window*, const char* text, const char* title, unsigned style) override {
        std::lock_guard lock(mutex_);
        int answer = (style & MB_YESNO) ? IDNO : IDOK;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        boxes_.push_back({text ? text : "", title ? title : "", style, answer});
        return answer;
    }

    void beep() override {
        std::lock_guard lock(mutex_);
        ++beeps_;
    }

    // The player stays registered, so each opening of the same dialog number runs it again.
    int run_modal(Window* window) override {
        int dialog_id = window_state(window).layout->id;
        std::function<void(Window*)> player;
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(dialog_id);
            auto it = players_.find(dialog_id);
            if (it != players_.end()) player = it->second;
        }
        // Runs without the lock, on a copy: the player may click something that opens a message
        // box or another dialog, and those overrides lock mutex_ themselves.
        if (player) player(window);
        return PlainLoopBackend::run_modal(window);
    }

    Clock::duration modal_patience() override {
        std::lock_guard lock(mutex_);
        return patience_;
    }

    // Nothing came for the patience: a player that left its dialog open, not a slow thread.
    bool modal_idle(Window* window) override {
        std::lock_guard lock(mutex_);
        unfinished_.push_back(window_state(window).layout->id);
        return true;
    }

    bool has_system_tray() override {
        std::lock_guard lock(mutex_);
        return tray_available_;
    }

    bool set_tray_icon(Window* window, bool add, int icon, const char* tip, unsigned callback) override {
        // Only adding fails without a tray; a removal is still passed on.
        if (add && !has_system_tray()) return false;
        return UiBackend::set_tray_icon(window, add, icon, tip, callback);
    }

    // The menu is recorded even when nothing is chosen. The queued command is not compared with
    // the items, so a test can return one that the menu does not offer.
    int track_popup_menu(Window*, const MenuItem* items, size_t count) override {
        MenuRecord record;
        for (size_t i = 0; i < count; ++i) {
            record.commands.push_back(items[i].command);
            record.texts.emplace_back(items[i].text ? items[i].text : "");
        }
        std::lock_guard lock(mutex_);
        menus_.push_back(std::move(record));
        if (menu_choices_.empty()) return 0;
        int command = menu_choices_.front();
        menu_choices_.pop_front();
        return command;
    }

    bool choose_file(Window*, const char* title, const char*, const char*, std::string* path) override {
        std::lock_guard lock(mutex_);
        ++choosers_;
        chooser_records_.push_back({title, *path});
        if (chosen_files_.empty()) return false;
        std::string chosen = chosen_files_.front();
        chosen_files_.pop_front();
        if (chosen.empty()) return false;
        *path = chosen;
        return true;
    }

    bool choose_folder(Window*, const char* title, std::string* path) override {
        std::lock_guard lock(mutex_);
        ++folder_choosers_;
        chooser_records_.push_back({title, *path});
        if (chosen_folders_.empty()) return false;
        std::string chosen = chosen_folders_.front();
        chosen_folders_.pop_front();
        if (chosen.empty()) return false;
        *path = chosen;
        return true;
    }

    // Appends instead of replacing, so a test can check a whole animation: bitmaps 1, 2 and 1
    // drawn at one place are kept as 1, 2, 1.
    void draw_picture(Window* window, int place_control, int bitmap) override {
        std::lock_guard lock(mutex_);
        pictures_[{window, place_control}].push_back(bitmap);
    }

    std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<MessageBoxRecord> boxes_;
    std::map<int, std::function<void(Window*)>> players_;
    std::vector<int> opened_;
    std::vector<int> unfinished_;
    std::deque<int> menu_choices_;
    std::vector<MenuRecord> menus_;
    std::map<std::pair<Window*, int>, std::vector<int>> pictures_;
    bool tray_available_ = true;
    int beeps_ = 0;
    std::deque<std::string> chosen_files_;
    int choosers_ = 0;
    std::deque<std::string> chosen_folders_;
    int folder_choosers_ = 0;
    std::vector<ChooserRecord> chooser_records_;
    Clock::duration patience_ = std::chrono::seconds(10);
};

// Built on first use and shared by all functions below, so it can be scripted before it is
// installed.
HeadlessBackend& headless() {
    static HeadlessBackend backend;
    return backend;
}

}  // namespace

// The calling thread becomes the user-interface thread: its own sent messages run at once, while
// those of other threads wait until this one delivers them.
void use_headless_backend() {
    headless().reset();
    set_ui_backend(&headless());
    become_ui_thread();
}

// Replaces the answers still queued instead of adding to them; the other functions that queue
// replies do the same.
void answer_message_boxes(std::vector<int> answers) {
    std::lock_guard lock(headless().mutex_);
    headless().answers_.assign(answers.begin(), answers.end());
}

// Returns a copy made under the lock, so boxes shown later do not alter it.
std::vector<MessageBoxRecord> shown_message_boxes() {
    std::lock_guard lock(headless().mutex_);
    return headless().boxes_;
}

// A later player for the same number replaces the earlier one; an empty function leaves the dialog
// to its loop alone.
void play_dialog(int dialog_id, std::function<void(Window*)> player) {
    std::lock_guard lock(headless().mutex_);
    headless().players_[dialog_id] = std::move(player);
}

std::vector<int> opened_dialogs() {
    std::lock_guard lock(headless().mutex_);
    return headless().opened_;
}

std::vector<int> unfinished_dialogs() {
    std::lock_guard lock(headless().mutex_);
    return headless().unfinished_;
}

void answer_file_choosers(std::vector<std::string> paths) {
    std::lock_guard lock(headless().mutex_);
    headless().chosen_files_.assign(paths.begin(), paths.end());
}

int shown_file_choosers() {
    std::lock_guard lock(headless().mutex_);
    return headless().choosers_;
}

std::vector<ChooserRecord> shown_chooser_records() {
    std::lock_guard lock(headless().mutex_);
    return headless().chooser_records_;
}

void choose_menu_items(std::vector<int> commands) {
    std::lock_guard lock(headless().mutex_);
    headless().menu_choices_.assign(commands.begin(), commands.end());
}

std::vector<MenuRecord> shown_menus() {
    std::lock_guard lock(headless().mutex_);
    return headless().menus_;
}

std::vector<int> drawn_pictures(Window* window, int place_control) {
    std::lock_guard lock(headless().mutex_);
    // Looked up with find, so that asking about a place where nothing was drawn adds no entry.
    auto it = headless().pictures_.find({window, place_control});
    return it == headless().pictures_.end() ? std::vector<int>() : it->second;
}

bool take_loop_quit() { return headless().take_quit(); }

void set_headless_modal_patience(int milliseconds) {
    std::lock_guard lock(headless().mutex_);
    headless().patience_ = std::chrono::milliseconds(milliseconds);
}

void answer_folder_choosers(std::vector<std::string> paths) {
    std::lock_guard lock(headless().mutex_);
    headless().chosen_folders_.assign(paths.begin(), paths.end());
}

int shown_folder_choosers() {
    std::lock_guard lock(headless().mutex_);
    return headless().folder_choosers_;
}

void set_headless_tray_available(bool available) {
    std::lock_guard lock(headless().mutex_);
    headless().tray_available_ = available;
}

int headless_beeps() {
    std::lock_guard lock(headless().mutex_);
    return headless().beeps_;
}

// A control that the layout does not list, or a window without a layout, counts as a push button,
// so a click on it only notifies.
static ControlKind kind_of(Window* window, int control) {
    const DialogLayout* layout = dialog_layout(window);
    if (layout)
        for (size_t i = 0; i < layout->control_count; ++i)
            if (layout->controls[i].id == control) return layout->controls[i].kind;
    return ControlKind::push_button;
}

void click(Window* window, int control) {
    if (!is_control_enabled(window, control)) return;
    ControlKind kind = kind_of(window, control);
    // The state changes before the message goes out, so the handler reads the new one. A check box
    // toggles; a radio button is only ever set, and clicking it again still notifies.
    if (kind == ControlKind::check_box) check_control(window, control, !is_control_checked(window, control));
    if (kind == ControlKind::radio_button) check_control(window, control, true);
    send_message(window, WM_COMMAND, command_wparam(control, Notification::clicked), 0);
}

void type_text(Window* window, int control, const char* text) {
    if (!is_control_enabled(window, control)) return;
    std::string typed;
    // The keyboard reaches the control through its filter, as on the desktop.
    KeyFilter filter = control_state(window, control).key_filter;
    for (const char* p = text ? text : ""; *p; ++p)
        if (key_filter_accepts(filter, *p)) typed += *p;
    // The limit counts what passed the filter: with a filter that refuses letters and a limit of
    // 3, "1a234" becomes "1234" and then "123". A limit of 0 means none.
    int limit = control_state(window, control).limit;
    if (limit > 0 && typed.size() > static_cast<size_t>(limit)) typed.resize(static_cast<size_t>(limit));
    if (typed == control_text(window, control)) return;
    set_control_text(window, control, typed.c_str());
    send_message(window, WM_COMMAND, command_wparam(control, Notification::text_changed), 0);
}

void choose_list_item(Window* window, int control, int index) {
    if (!is_control_enabled(window, control) || index < 0 || index >= list_count(window, control)) return;
    if (list_selection(window, control) == index) return;
    list_select(window, control, index);
    send_message(window, WM_COMMAND, command_wparam(control, Notification::selection_changed), 0);
}

// Sends no selection_changed, even when the selection moves; unlike choose_list_item it also
// notifies for the item already selected.
void double_click_list_item(Window* window, int control, int index) {
    if (!is_control_enabled(window, control) || index < 0 || index >= list_count(window, control)) return;
    list_select(window, control, index);
    send_message(window, WM_COMMAND, command_wparam(control, Notification::double_click), 0);
}

void press_up_down(Window* window, int control, int steps) {
    if (is_control_enabled(window, control)) step_up_down(window, control, steps);
}

// Sent whether or not the dialog has a Cancel button.
void press_escape(Window* window) { send_message(window, WM_COMMAND, IDCANCEL, 0); }

// Carries no help details: lparam is 0, so a handler must not read a structure through it.
void press_f1(Window* window) { send_message(window, WM_HELP, 0, 0); }
