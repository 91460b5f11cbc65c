#pragma once
// Counting what a picture shows of one colour, for tests that judge a widget or the screen by
// its pixels rather than by the property that should have painted them.
#include <QColor>
#include <QImage>
#include <QtGlobal>

// Pixels of a picture close to colour, each channel within 24.
inline int pixelsNear(const QImage& picture, QColor colour)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += qAbs(c.red() - colour.red()) < 24 && qAbs(c.green() - colour.green()) < 24
                 && qAbs(c.blue() - colour.blue()) < 24;
        }
    return n;
}
