#pragma once

// Everything the client reaches of the engine library is marked with OVKENGINE_API; the rest
// stays inside the library, which is built with hidden visibility.
#define OVKENGINE_API __attribute__((visibility("default")))
