#include "ui/console_backend.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "ui/plain_loop_backend.h"
#include "ui/progress_window.h"
#include "ui/toolkit.h"
#include "ui/toolkit_types.h"
#include "ui/window_state.h"

namespace {

// The main window's status block, in the order it is printed.
struct StatusField {
    int control;
    const char* label;
};

constexpr StatusField status_fields[] = {
    {1147, "Server Status:"}, {1096, "Started At:"},     {1094, "Total Hits:"},    {1095, "Pages Served:"},
    {1102, "Bytes Sent:"},    {1103, "Active Threads:"}, {1097, "Last request:"},    {1104, "HTTPS:"},
};

constexpr int network_status_control = 1001;
// The home router's line ("Router: port 8080 open at ...").
constexpr int router_status_control = 1171;

bool is_status_field(int control) {
    for (const StatusField& field : status_fields)
        if (field.control == control) return true;
    return false;
}

// Under load the block changes with every request; it is printed at most this often.
constexpr auto status_interval = std::chrono::milliseconds(250);

class ConsoleBackend final : public PlainLoopBackend {
public:
    int message_box(Window*, const char* text, const char* title, unsigned style) override {
        std::fprintf(stderr, "[%s] %s\n", title ? title : "", text ? text : "");
        return (style & MB_YESNO) ? IDNO : IDOK;
    }

    // Nobody is there to answer a dialog in a terminal: what it says is printed, and it is answered
    // as Cancel, as questions are answered No. A dialog left open would hold whoever opened it (the
    // link thread's announcement of a new version held back the unlink at the end of the run). The
    // progress window waits for no person but for its work, which ends it.
    int run_modal(Window* window) override {
        const DialogLayout* layout = window_state(window).layout;
        if (!layout || layout->id == progress_dialog_id) return PlainLoopBackend::run_modal(window);
        std::string text;
        for (size_t i = 0; layout && i < layout->control_count; ++i) {
            const ControlLayout& control = layout->controls[i];
            if (control.kind != ControlKind::label && control.kind != ControlKind::centered_text &&
                control.kind != ControlKind::static_text)
                continue;
            std::string part = UiBackend::control_text(window, control.id);
            if (part.empty()) continue;
            if (!text.empty()) text += ' ';
            text += part;
        }
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "[%s] %s\n", layout && layout->caption ? layout->caption : "", text.c_str());
        send_message(window, WM_COMMAND, IDCANCEL, 0);
        WindowState& state = window_state(window);
        return state.ended ? state.result : IDCANCEL;
    }

    void beep() override {}

    void set_control_text(Window* window, int control, const char* text) override {
        // The network status text (link and unlink) is printed on a line of its own when it changes.
        if (control == network_status_control && text && *text && UiBackend::control_text(window, control) != text) {
            std::string line = text;
            for (char& c : line)
                if (c == '\n') c = ' ';
            std::fprintf(stderr, "Ambrelle network: %s\n", line.c_str());
        }
        if (control == router_status_control && text && *text && UiBackend::control_text(window, control) != text)
            std::fprintf(stderr, "Ambrelle %s\n", text);
        if (is_status_field(control) && UiBackend::control_text(window, control) != (text ? text : "")) {
            std::lock_guard lock(mutex_);
            status_window_ = window;
        }
        UiBackend::set_control_text(window, control, text);
    }

private:
    Clock::time_point next_timer() override {
        std::lock_guard lock(mutex_);
        // With no change waiting, the status block asks for no timer.
        return status_window_ ? last_print_ + status_interval : Clock::time_point::max();
    }

    void after_dispatch(bool final_turn) override { print_status_if_due(final_turn); }

    // UI thread.
    void print_status_if_due(bool final_print) {
        Window* window;
        {
            std::lock_guard lock(mutex_);
            window = status_window_;
            // The final print skips the interval, so changes made just before the end still
            // appear.
            if (!window || !is_window(window) || (!final_print && Clock::now() - last_print_ < status_interval)) return;
            // Cleared before the texts are read: a change that comes during the print marks the
            // window again and gets its own print.
            status_window_ = nullptr;
            last_print_ = Clock::now();
        }
        std::string line = "Ambrelle";
        for (const StatusField& field : status_fields) {
            std::string value = UiBackend::control_text(window, field.control);
            if (value.empty()) continue;
            // The bare name is 8 characters long, so a bar precedes the first value and commas the
            // later ones: "Ambrelle | Total Hits: 5, Pages Served: 3".
            line += line.size() == 8 ? " | " : ", ";
            line += field.label;
            line += ' ';
            line += value;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    std::mutex mutex_;
    Window* status_window_ = nullptr;  // the window whose block changed since the last print
    Clock::time_point last_print_{};
};

}  // namespace

UiBackend* console_backend() {
    static ConsoleBackend backend;
    return &backend;
}
