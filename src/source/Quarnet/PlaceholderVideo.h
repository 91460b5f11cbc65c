#pragma once
#include <cstddef>
#include <cstdint>

// One black Baseline key frame (SPS, PPS, user-data SEI, IDR) of a fixed size, written when
// audio comes before any video so that the video track opens at the right size.
struct PlaceholderPicture {
    int width;
    int height;
    const uint8_t* data;
    size_t size;
};

// 1920x1080 from 2073600 pixels, 1280x720 from 921600, 640x480 from 307200, else 320x240.
const PlaceholderPicture& placeholderPicture(int width, int height);
