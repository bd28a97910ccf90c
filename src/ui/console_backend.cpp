#include "ui/console_backend.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "ui/plain_loop_backend.h"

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

    void beep() override {}

    void set_control_text(Window* window, int control, const char* text) override {
        // The network status text (link and unlink) is printed on a line of its own when it changes.
        if (control == network_status_control && text && *text && UiBackend::control_text(window, control) != text) {
            std::string line = text;
            for (char& c : line)
                if (c == '\n') c = ' ';
            std::fprintf(stderr, "Ambrelle network: %s\n", line.c_str());
        }
        if (is_status_field(control) && UiBackend::control_text(window, control) != (text ? text : "")) {
            std::lock_guard lock(mutex_);
            status_window_ = window;
        }
        UiBackend::set_control_text(window, control, text);
    }

private:
    Clock::time_point next_timer() override {
        std::lock_guard lock(mutex_);
        return status_window_ ? last_print_ + status_interval : Clock::time_point::max();
    }

    void after_dispatch(bool final_turn) override { print_status_if_due(final_turn); }

    // UI thread.
    void print_status_if_due(bool final_print) {
        Window* window;
        {
            std::lock_guard lock(mutex_);
            window = status_window_;
            if (!window || !is_window(window) || (!final_print && Clock::now() - last_print_ < status_interval)) return;
            status_window_ = nullptr;
            last_print_ = Clock::now();
        }
        std::string line = "Ambrelle";
        for (const StatusField& field : status_fields) {
            std::string value = UiBackend::control_text(window, field.control);
            if (value.empty()) continue;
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
