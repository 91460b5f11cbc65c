// The stored-deflate PNG writer: its files decode in Qt to exactly the pixels given, have the
// size the stored layout implies, and bad sizes write nothing.
#include "PngWriter.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

// Rows of a deterministic pattern so that a swapped row or channel shows.
std::vector<unsigned char> pattern(unsigned w, unsigned h, unsigned channels)
{
    std::vector<unsigned char> pixels(size_t(w) * h * channels);
    // The i / 7 term breaks the 256-byte period of i * 37. A 64-pixel RGBA row is exactly 256
    // bytes, so without it all rows of that case would be equal and a swapped row would pass.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i * 37 + i / 7) & 0xff);
    return pixels;
}

// Writes through a FILE*, as the placeholder pictures are written; returns the file's bytes.
QByteArray writeToFile(const QString& path, unsigned w, unsigned h, const unsigned char* pixels, int alpha, bool* ok)
{
    // "wb" truncates, so a path can be reused between cases and a refused write leaves an empty
    // file. The close must come before the read, since it flushes what stdio still buffers.
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    *ok = writePng(f, w, h, pixels, alpha);
    std::fclose(f);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace

TEST(PngWriter, WrittenPicturesDecodeToTheGivenPixels)
{
    QTemporaryDir dir;
    struct Case {
        unsigned w, h;
        // The last two are the widest that fit a stored block's 65535 bytes: 21844 * 3 and 16383 *
        // 4 are both 65532, plus one filter byte.
        int alpha;
    } cases[] = {{1, 1, 0}, {190, 125, 0}, {7, 3, 1}, {64, 64, 1}, {21844, 1, 0}, {16383, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " alpha " << c.alpha);
        const unsigned channels = c.alpha ? 4 : 3;
        const auto pixels = pattern(c.w, c.h, channels);
        bool ok = false;
        const QByteArray bytes = writeToFile(dir.filePath("p.png"), c.w, c.h, pixels.data(), c.alpha, &ok);
        ASSERT_TRUE(ok);
        // signature 8, IHDR 25, IDAT 12 + its data, IEND 12
        const size_t idat = size_t(c.h) * (c.w * channels + 6) + 6;
        // Each row adds a 5-byte block header and a filter byte, and the stream a 2-byte zlib
        // header and 4-byte checksum. For 7x3 RGBA that is 3 * (28 + 6) + 6 = 108, so 165 bytes in
        // all.
        EXPECT_EQ(size_t(bytes.size()), 8 + 25 + 12 + idat + 12) << "one stored block per row";
        QImage image;
        ASSERT_TRUE(image.loadFromData(bytes, "PNG")) << "Qt decodes the file";
        ASSERT_EQ(image.width(), int(c.w));
        ASSERT_EQ(image.height(), int(c.h));
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha != 0);
        // Ends both loops at the first wrong pixel, so a bad picture gives one failure.
        bool same = true;
        for (unsigned y = 0; y < c.h && same; ++y) {
            for (unsigned x = 0; x < c.w && same; ++x) {
                const unsigned char* p = pixels.data() + (size_t(y) * c.w + x) * channels;
                const QRgb got = image.pixel(int(x), int(y));
                // Alpha is compared only with four channels; in RGB data p[3] is the next pixel's
                // red, or past the end at the last pixel.
                same = qRed(got) == p[0] && qGreen(got) == p[1] && qBlue(got) == p[2] &&
                       (!c.alpha || qAlpha(got) == p[3]);
                EXPECT_TRUE(same) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST(PngWriter, RowsThatDoNotFitOneStoredBlockAndEmptyInputWriteNothing)
{
    QTemporaryDir dir;
    // Larger than the biggest case needs (65536 bytes).
    const std::vector<unsigned char> pixels(size_t(21846) * 4, 0x55);
    struct Case {
        const char* what;
        unsigned w, h;
        int alpha;
        const unsigned char* data;
    } cases[] = {{"RGB row of 65535 bytes", 21845, 1, 0, pixels.data()},
                 {"RGBA row of 65536 bytes", 16384, 1, 1, pixels.data()},
                 {"no width", 0, 5, 0, pixels.data()},
                 {"no height", 5, 0, 0, pixels.data()},
                 {"no pixels", 5, 5, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected result, so the check proves that the call set it.
        bool ok = true;
        const QByteArray bytes = writeToFile(dir.filePath("bad.png"), c.w, c.h, c.data, c.alpha, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(bytes.isEmpty());
    }
    // Called directly because writeToFile would pass the null file to fclose; the size and pixels
    // are valid, so only the file can cause the refusal.
    EXPECT_FALSE(writePng(nullptr, 1, 1, pixels.data(), 0)) << "no file";
}
