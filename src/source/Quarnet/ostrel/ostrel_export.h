#pragma once
// Marks what Ostrel exports; everything else stays inside the library.
#define OSTREL_API __attribute__((visibility("default")))
