#pragma once
// The QR code of the join link as an image in memory: the link carries the password digest, so
// it is never written to a file that other programs or meeting windows could read.
#include <QByteArray>
#include <QImage>

// Modules of the white border that readers need around the code.
constexpr int kQrQuietModules = 4;

// The QR code of text (libqrencode: smallest version that fits, level H, 8-bit, case-sensitive)
// with a white border of kQrQuietModules modules, dark modules black. Each module is a square of
// the largest whole number of pixels, at most 4, that keeps the image within maxSide (at least
// one pixel). A null image when the text is empty or cannot be encoded.
QImage makeQrImage(const QByteArray& text, int maxSide);
