#pragma once
// The common utilities are compiled into every media library; the names marked COMM_API are
// part of each library's exported interface, everything else stays inside the library.
#define COMM_API __attribute__((visibility("default")))
