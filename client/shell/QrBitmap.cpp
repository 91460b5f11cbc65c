/*
 * Turns a text into a QR code and stores it as an uncompressed bitmap file. The library gives one
 * byte per module, which is blown up into a square of pixels in memory. Only then is the file
 * opened, so a failed encoding leaves an existing file alone.
 */
#include "QrBitmap.h"

#include <qrencode.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kModulePixels = 4;

// BMP fields are little-endian; writing byte by byte keeps that on every host.
void putLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t((v >> (8 * i)) & 0xFF));
}

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

void writeQrBitmap(const std::string& text, const std::string& path)
{
    // Version 0 lets the library pick the smallest symbol that fits at level H; the last 1 keeps
    // upper and lower case apart.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1));
    if (!code)
        return;

    const int n = code->width;
    const int side = n * kModulePixels;
    const uint32_t rowBytes = uint32_t(side) * 3;  // 12n: always a multiple of 4, no padding
    const uint32_t pixelBytes = rowBytes * uint32_t(side);
    // Starts all white, so only dark modules need painting.
    std::vector<uint8_t> pixels(pixelBytes, 0xFF);

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Only the lowest bit tells dark from light; the others describe the module's role.
            if (!(code->data[i * n + j] & 1))
                continue;
            for (int py = i * kModulePixels; py < (i + 1) * kModulePixels; ++py) {
                uint8_t* row = &pixels[size_t(py) * rowBytes];
                for (int px = j * kModulePixels; px < (j + 1) * kModulePixels; ++px) {
                    row[px * 3] = 0;
                    row[px * 3 + 1] = 0;
                    row[px * 3 + 2] = 0;
                }
            }
        }
    }

    std::vector<uint8_t> header;
    header.reserve(54);
    putLe16(header, 0x4D42);
    // For 21 modules: side 84, rows of 252 bytes, 21168 pixel bytes, file size 21222.
    putLe32(header, 54 + pixelBytes);
    putLe16(header, 0);
    putLe16(header, 0);
    putLe32(header, 54);
    putLe32(header, 40);
    putLe32(header, uint32_t(side));
    putLe32(header, uint32_t(-side));  // negative height: the first stored row is the top row
    putLe16(header, 1);
    putLe16(header, 24);
    for (int i = 0; i < 6; ++i)
        putLe32(header, 0);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(header.data(), 1, header.size(), file);
    std::fwrite(pixels.data(), 1, pixels.size(), file);
    std::fclose(file);
}
