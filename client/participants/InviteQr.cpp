/*
 * Encodes a text with libqrencode and paints it module by module onto a white canvas, shifted by
 * the border on each side.
 */
#include "InviteQr.h"

#include <qrencode.h>

#include <QColor>
#include <QPainter>

#include <memory>

namespace {

constexpr int kMaxModulePixels = 4;

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QImage makeQrImage(const QByteArray& text, int maxSide)
{
    if (text.isEmpty())
        return QImage();
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1));
    if (!code)
        return QImage();

    const int n = code->width;
    const int modules = n + 2 * kQrQuietModules;
    // For 33 modules and maxSide 200, 200 / 41 gives 4 pixels and a side of 164; a quotient of 0
    // is raised to 1.
    const int pixels = qBound(1, maxSide / modules, kMaxModulePixels);
    QImage image(modules * pixels, modules * pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The modules lie row by row, one byte each, with the lowest bit set for dark.
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col)
            if (code->data[row * n + col] & 1)
                painter.fillRect((col + kQrQuietModules) * pixels, (row + kQrQuietModules) * pixels, pixels, pixels,
                                 Qt::black);
    return image;
}
