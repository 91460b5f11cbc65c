// The placeholder pictures of the share picker are written by this writer: a window that cannot
// be photographed still gets a picture of the right kind without going through an image codec.
#include "PngWriter.h"

#include <cstdint>
#include <vector>

namespace {

constexpr unsigned kMaxStoredBlock = 65535;  // LEN of a stored deflate block is 16 bits
constexpr uint32_t kAdlerModulus = 65521;

// The PNG standard's CRC-32, four bits at a time from a 16-entry table.
uint32_t crc32Update(uint32_t crc, const unsigned char* data, size_t length)
{
    static const uint32_t kTable[16] = {
        0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4, 0x4db26158, 0x5005713c,
        0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c, 0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c};
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        crc = (crc >> 4) ^ kTable[crc & 15];
        crc = (crc >> 4) ^ kTable[crc & 15];
    }
    return crc;
}

void putBigEndian(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// One chunk: length, type, data and the CRC over type and data.
void appendChunk(std::vector<unsigned char>& out, const char type[4], const std::vector<unsigned char>& data)
{
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = crc32Update(0xffffffffu, out.data() + typeAt, 4 + data.size()) ^ 0xffffffffu;
    putBigEndian(out, crc);
}

// The zlib stream: header 0x78 0x01, one stored block per row (filter byte 0 and the row), the
// last one final, then the Adler-32 of everything stored.
std::vector<unsigned char> storedZlib(unsigned height, unsigned rowBytes, const unsigned char* pixels)
{
    std::vector<unsigned char> z;
    z.reserve(size_t(height) * (rowBytes + 6) + 6);
    z.push_back(0x78);
    z.push_back(0x01);
    uint32_t a = 1, b = 0;
    const auto adler = [&](unsigned char byte) {
        a = (a + byte) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    };
    const uint16_t len = static_cast<uint16_t>(rowBytes + 1);
    for (unsigned row = 0; row < height; ++row) {
        z.push_back(row + 1 == height ? 1 : 0);
        z.push_back(static_cast<unsigned char>(len & 0xff));
        z.push_back(static_cast<unsigned char>(len >> 8));
        z.push_back(static_cast<unsigned char>(~len & 0xff));
        z.push_back(static_cast<unsigned char>((~len >> 8) & 0xff));
        z.push_back(0);
        adler(0);
        const unsigned char* src = pixels + size_t(row) * rowBytes;
        for (unsigned i = 0; i < rowBytes; ++i) {
            z.push_back(src[i]);
            adler(src[i]);
        }
    }
    putBigEndian(z, (b << 16) | a);
    return z;
}

}  // namespace

bool writePng(FILE* file, unsigned width, unsigned height, const unsigned char* pixels, int alpha)
{
    const unsigned channels = alpha ? 4 : 3;
    if (!file || !pixels || width == 0 || height == 0 || width > (kMaxStoredBlock - 1) / channels)
        return false;
    const unsigned rowBytes = width * channels;

    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> out(kSignature, kSignature + 8);
    std::vector<unsigned char> ihdr;
    putBigEndian(ihdr, width);
    putBigEndian(ihdr, height);
    ihdr.insert(ihdr.end(), {8, static_cast<unsigned char>(alpha ? 6 : 2), 0, 0, 0});
    appendChunk(out, "IHDR", ihdr);
    appendChunk(out, "IDAT", storedZlib(height, rowBytes, pixels));
    appendChunk(out, "IEND", {});
    return std::fwrite(out.data(), 1, out.size(), file) == out.size();
}
