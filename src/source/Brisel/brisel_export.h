#pragma once
// Marks what Brisel exports; everything else stays inside the library.
#define BRISEL_API __attribute__((visibility("default")))
