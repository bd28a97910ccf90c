#include "ui/up_down_steps.h"

#include <algorithm>

#include "ui/toolkit.h"
#include "ui/window_state.h"

bool step_up_down(Window* window, int control, int steps) {
    const ControlState& c = control_state(window, control);
    int before = up_down_position(window, control);
    long target = static_cast<long>(before) + (c.low <= c.high ? steps : -steps);
    int position = static_cast<int>(std::clamp<long>(target, std::min(c.low, c.high), std::max(c.low, c.high)));
    if (position == before) return false;
    set_up_down_position(window, control, position);
    if (c.buddy) send_message(window, WM_COMMAND, command_wparam(c.buddy, Notification::text_changed), 0);
    return true;
}
