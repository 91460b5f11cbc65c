#pragma once
// Marks what the audio library exports; everything else stays inside the library.
#define BRISEL_AUDIO_API __attribute__((visibility("default")))
