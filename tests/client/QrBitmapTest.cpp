/*
 * Checks the bitmap writer from the bytes up: checkBitmap() writes a text as a QR code, encodes
 * the same text again with libqrencode and compares the file with that matrix, header first, then
 * each pixel, then the picture Qt loads. Three tests run it on codes of 21, 41 and 177 modules a
 * side. The last test covers text that can't be encoded and a folder that doesn't exist.
 */
#include "QrBitmap.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The uint8_t casts stop a signed char from extending its sign over the higher bytes; a height of
// -84 is stored as AC FF FF FF.
uint32_t le32(const QByteArray& b, int at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16
           | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const QByteArray& b, int at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes text, then checks the file against libqrencode's own matrix of the same text.
void checkBitmap(const std::string& text, int expectedModules)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.bmp");
    writeQrBitmap(text, path.toStdString());
    const QByteArray b = readAll(path);

    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1),
                                                   QRcode_free);
    ASSERT_TRUE(code);
    const int n = code->width;
    ASSERT_EQ(n, expectedModules);
    const int side = 4 * n;
    // A bitmap row is padded to a multiple of 4 bytes; a row here is 4 * n * 3 = 12 * n bytes, so
    // no padding is needed and the size is exact.
    const uint32_t pixelBytes = uint32_t(side) * 3 * uint32_t(side);

    ASSERT_EQ(uint32_t(b.size()), 54 + pixelBytes);
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    EXPECT_EQ(le32(b, 2), 54 + pixelBytes);
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(int32_t(le32(b, 18)), side);
    // A negative height marks rows stored top first, which the pixel loop below relies on.
    EXPECT_EQ(int32_t(le32(b, 22)), -side);
    EXPECT_EQ(le16(b, 26), 1);
    EXPECT_EQ(le16(b, 28), 24);
    for (int at = 30; at < 54; at += 4)
        EXPECT_EQ(le32(b, at), 0u) << "header offset " << at;

    // Every pixel of each 4 x 4 block has the colour of its module; the first row is the top.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(b.constData()) + 54;
    int wrong = 0;
    for (int py = 0; py < side; ++py) {
        for (int px = 0; px < side; ++px) {
            const bool dark = code->data[(py / 4) * n + (px / 4)] & 1;
            const uint8_t want = dark ? 0 : 0xFF;
            const uint8_t* p = pixels + (size_t(py) * side + px) * 3;
            if (p[0] != want || p[1] != want || p[2] != want)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);

    // Qt reads it as the same picture: the finder pattern's corner is dark, top left.
    QImage img(path);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(side, side));
    EXPECT_EQ(qGray(img.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(img.pixel(side - 1, 0)), 0);
    EXPECT_EQ(qGray(img.pixel(side - 1, side - 1)), (code->data[n * n - 1] & 1) ? 0 : 255);
}

}  // namespace

TEST(QrBitmap, SmallTextIsVersionOne)
{
    checkBitmap("hello", 21);
    QTemporaryDir dir;
    writeQrBitmap("hello", dir.filePath("v1.bmp").toStdString());
    // 21 modules * 4 = 84 pixels a side, and 84 * 84 * 3 + 54 = 21222.
    EXPECT_EQ(readAll(dir.filePath("v1.bmp")).size(), 21222);
}

TEST(QrBitmap, InvitationLink)
{
    checkBitmap(u8"http://127.0.0.1:8080/join?id=123456&name=会议", 41);
}

TEST(QrBitmap, LargestVersion)
{
    // Version 40 has 17 + 4 * 40 = 177 modules a side; 1250 bytes at level H need it.
    checkBitmap(std::string(1250, 'x'), 177);
}

TEST(QrBitmap, FailuresLeaveTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.bmp");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    writeQrBitmap(std::string(4000, 'x'), path.toStdString());  // too long for any version
    EXPECT_EQ(readAll(path), QByteArray("old"));
    writeQrBitmap("hello", dir.filePath("no/such/folder/x.bmp").toStdString());
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/x.bmp")));
}
