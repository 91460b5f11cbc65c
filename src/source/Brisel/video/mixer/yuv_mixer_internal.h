#pragma once
// Helpers the software YUV mixer's source files share; not part of the mixer's interface.
#include <string>

#include "yuv_mixer_generic.h"

// A layer's rectangle as the mixer's log lines print it.
std::string rectText(const MixRect& r);
