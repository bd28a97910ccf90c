// What the arrows of an up-down and the Up and Down keys in its buddy do, in every backend. The
// backends call it from their handlers of those arrows and keys; it speaks to the dialog through the
// toolkit layer like any other change of a control.
#pragma once

struct Window;

// The position moves by `steps` within the range (a range given high to low counts the other way)
// and the dialog hears of the buddy's new text. False when the position stayed where it was.
bool step_up_down(Window* window, int control, int steps);
