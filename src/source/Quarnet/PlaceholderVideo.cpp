/*
 * Picks one of four prebuilt pictures by the pixel count of the requested size.
 */
#include "PlaceholderVideo.h"

#include "placeholder_frames.h"  // generated from placeholder/*.h264

const PlaceholderPicture& placeholderPicture(int width, int height) {
    static const PlaceholderPicture pictures[] = {
        {1920, 1080, placeholder_1920x1080, sizeof(placeholder_1920x1080)},
        {1280, 720, placeholder_1280x720, sizeof(placeholder_1280x720)},
        {640, 480, placeholder_640x480, sizeof(placeholder_640x480)},
        {320, 240, placeholder_320x240, sizeof(placeholder_320x240)},
    };
    // Only the area counts: 720x1280 gives 921600 and gets the 1280x720 picture. Widening before
    // the product keeps large sizes from overflowing int.
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels >= 2073600) return pictures[0];
    if (pixels >= 921600) return pictures[1];
    if (pixels >= 307200) return pictures[2];
    return pictures[3];
}
