// Reads a rectangle of the screen as RGB bytes straight from the X server. Kept apart because the
// X headers' names clash with the program's own.
#pragma once

#include <vector>

// False when there is no X display or the rectangle cannot be read.
bool capture_screen_rgb(int x, int y, int width, int height, std::vector<unsigned char>* rgb);
