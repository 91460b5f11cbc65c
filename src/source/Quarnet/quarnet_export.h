#pragma once
// Marks what Quarnet exports; everything else stays inside the library.
#define QUARNET_API __attribute__((visibility("default")))
