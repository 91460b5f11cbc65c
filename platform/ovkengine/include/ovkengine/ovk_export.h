#pragma once

// Everything the client reaches of the engine library is marked with OVKENGINE_API; the rest
// stays inside the library (it is built with hidden visibility).
#if defined(OVKENGINE_BUILDING)
#define OVKENGINE_API __attribute__((visibility("default")))
#else
#define OVKENGINE_API __attribute__((visibility("default")))
#endif
