#pragma once
// The meeting engine: include this one header for everything the client uses.

#include "ovkengine/ovk_capture.h"
#include "ovkengine/ovk_engine.h"
#include "ovkengine/ovk_modules.h"
#include "ovkengine/ovk_render.h"
#include "ovkengine/ovk_room.h"
#include "ovkengine/ovk_types.h"
