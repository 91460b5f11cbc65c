#pragma once
// Argument checks of the exported operations: 0 when the argument is acceptable, else 1008
// and one warning line (when warnings are loggable) that names the check and the bad value.

#include <string>

namespace vexo {

int InputStringArgValid(const std::string& str);
int InputPointArgValid(const void* ptr);
// min <= value <= max
int InputValueRange(int value, int min, int max);
int InputValueRange(float value, float min, float max);
// Pixels: width and height 8..4096, x and y 0..4096. Tested in the order width, height, x,
// y; the first refusal also writes a failed-check line and ends the test.
int InputVideoRect(int x, int y, int w, int h);
// Fractions of the picture: width and height 0.03..1, x and y 0..1.
int InputVideoRect(float x, float y, float w, float h);

}  // namespace vexo
