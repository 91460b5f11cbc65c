#pragma once
// What a tile's render host shows: the frames and the last picture of the engine's render view
// that draws into it (its one stream), read through the engine's test control.
#include "CVideoView_qt.h"

#include <ovkengine/ovk_test_control.h>

#include <QImage>

#include <vector>

inline quint64 renderedFrames(const CVideoView_qt* host)
{
    return host && host->renderView() ? vexo::ovk::test::renderedFrames(host->renderView(), 0) : 0;
}

// Null before the first frame.
inline QImage renderedPicture(const CVideoView_qt* host)
{
    std::vector<vexo::uint32> argb;
    int w = 0, h = 0;
    if (!host || !host->renderView() || !vexo::ovk::test::lastRenderedPicture(host->renderView(), 0, argb, w, h))
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(argb.data()), w, h, QImage::Format_RGB32).copy();
}
