/*
 * Defines the shared window pointer and shutdown flag with their values before start-up.
 */
#include "shell/main_window_state.h"

Window* main_window_handle = nullptr;
std::atomic<bool> shutting_down{false};
