// The progress window (dialog 143) that service_request shows while it talks to the service: a
// caption and one line of text. UI thread.
#pragma once

#include <string>

struct Window;

struct ServiceProgress {
    Window* window = nullptr;  // null when it could not be made: the request goes on without it
};

ServiceProgress open_service_progress(Window* owner, const char* title);
void set_service_progress_text(ServiceProgress* progress, const std::string& text);
void close_service_progress(ServiceProgress* progress);
// True once the user asked to stop the request under way.
bool service_progress_cancelled();
