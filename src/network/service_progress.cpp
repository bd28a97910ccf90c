/*
 * Keeps a small progress dialog behind a ServiceProgress handle: opening creates and shows it, the
 * text setter changes its line, closing destroys it. When the window could not be created the
 * later calls do nothing, so callers need not check for that.
 */
#include "network/service_progress.h"

#include <atomic>

#include "network/network_layouts.h"
#include "ui/toolkit.h"

static std::atomic<bool> progress_cancelled{false};

static intptr_t progress_proc(Window*, unsigned, uintptr_t, intptr_t) { return 0; }

ServiceProgress open_service_progress(Window* owner, const char* title) {
    progress_cancelled = false;
    ServiceProgress progress;
    progress.window = create_dialog(&service_progress_layout, owner, progress_proc, nullptr);
    if (!progress.window) return progress;
    set_window_caption(progress.window, title ? title : "");
    show_window(progress.window, ShowCommand::normal);
    return progress;
}

void set_service_progress_text(ServiceProgress* progress, const std::string& text) {
    if (progress->window) set_control_text(progress->window, control_progress_text, text.c_str());
}

void close_service_progress(ServiceProgress* progress) {
    if (progress->window) destroy_dialog(progress->window);
    // Cleared so that a second close, or a text set afterwards, does nothing.
    progress->window = nullptr;
}

bool service_progress_cancelled() { return progress_cancelled.load(); }
