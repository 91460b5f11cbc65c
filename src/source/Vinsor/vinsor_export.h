#pragma once
// Marks what Vinsor exports; everything else stays inside the library.
#define VINSOR_API __attribute__((visibility("default")))
