#pragma once
// Judges a converted meeting recording against the layout its export was given: the picture has
// the size the export asked for (as the converter's mixer aligns it), and each view of the layout
// shows a moving picture at its place. Shared by the room's recording tests and the
// recording road.
#include "media_probe.h"

#include <QRect>
#include <gtest/gtest.h>

#include "ovkengine/ovkengine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace recordedpicture {

// The mixer keeps widths at a multiple of 8 and heights at a multiple of 4 (1366 x 768 becomes
// 1368 x 768): the size a recording converts to for the merged view it was made with.
inline int alignedWidth(int width) { return (width + 3) & ~7; }
inline int alignedHeight(int height) { return (height + 1) & ~3; }

// A view of the exported layout in the converted picture's pixels.
struct Region {
    std::string id;
    QRect rect;
};

inline std::vector<Region> regionsOf(const std::map<std::string, vexo::ovk::MixLayoutView>& views, int width,
                                     int height)
{
    std::vector<Region> out;
    for (const auto& kv : views) {
        const auto& v = kv.second;
        out.push_back({kv.first, QRect(int(std::lround(v.left * width)), int(std::lround(v.top * height)),
                                       int(std::lround(v.width * width)), int(std::lround(v.height * height)))});
    }
    return out;
}

// Mean absolute difference of the two pictures inside the rectangle, a tenth in from each edge
// (away from the view's border and the scaling seams).
inline double motionInside(const mixtest::Picture& a, const mixtest::Picture& b, const QRect& r)
{
    const int x0 = r.left() + r.width() / 10, x1 = r.right() - r.width() / 10;
    const int y0 = r.top() + r.height() / 10, y1 = r.bottom() - r.height() / 10;
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t at = (size_t(y) * a.width + x) * 3;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(uint8_t(a.rgb[at + c])) - int(uint8_t(b.rgb[at + c])));
            ++n;
        }
    return n ? sum / (3.0 * n) : 0;
}

// The moment of the mp4's last picture, counted from its first (-1 when it has none). The last
// picture lasts to the file's end, but a seek past its moment finds no frame: a recording made on
// a loaded machine may end on a picture held for a few tenths of a second.
inline double lastPictureMoment(const std::string& mp4)
{
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pts_time", "-of", "csv=p=0", mp4});
    if (r.exitCode != 0)
        return -1;
    std::istringstream in(r.out);
    std::string line;
    double first = 0, last = -1;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.empty() || line == "N/A")
            continue;
        const double t = std::atof(line.c_str());
        first = any ? std::min(first, t) : t;
        last = any ? std::max(last, t) : t;
        any = true;
    }
    return any ? last - first : -1;
}

// The converted recording mp4 against the views of its export's layout and the size it asked;
// the layout held from the second stableFrom of the recording to its end.
inline void judge(const std::string& mp4, const std::map<std::string, vexo::ovk::MixLayoutView>& views,
                  int askedWidth, int askedHeight, double stableFrom = 0)
{
    const mixtest::MediaInfo info = mixtest::probe(mp4);
    ASSERT_EQ(info.video.size(), 1u) << mp4;
    EXPECT_EQ(info.video[0].width, alignedWidth(askedWidth)) << "the picture has the size the export asked for";
    EXPECT_EQ(info.video[0].height, alignedHeight(askedHeight)) << "the picture has the size the export asked for";
    const int width = info.video[0].width, height = info.video[0].height;
    ASSERT_GT(info.duration - stableFrom, 2.0);
    // Pairs of pictures 1.2 s apart at three moments: a loaded machine may hold the recording's
    // pictures back for a moment (the writer stamps them as they come), never at all three.
    const double lastPicture = lastPictureMoment(mp4);
    ASSERT_GE(lastPicture, 0.0) << mp4;
    std::vector<std::pair<mixtest::Picture, mixtest::Picture>> pairs;
    for (double at : {0.3, 0.5, 0.7}) {
        const double middle = stableFrom + (info.duration - stableFrom) * at;
        pairs.emplace_back(mixtest::pictureAt(mp4, std::min(lastPicture, std::max(0.0, middle - 0.6)), width, height),
                           mixtest::pictureAt(mp4, std::min(lastPicture, middle + 0.6), width, height));
        ASSERT_TRUE(pairs.back().first.ok() && pairs.back().second.ok());
    }
    const std::vector<Region> regions = regionsOf(views, width, height);
    for (const Region& r : regions) {
        SCOPED_TRACE(r.id);
        ASSERT_TRUE(QRect(0, 0, width, height).contains(r.rect)) << "the view lies inside the picture";
        // The sweeping bar and the bouncing ball move by many pixels in 1.2 s, whatever the
        // view's scale; a still or empty region stays within the coder's noise.
        double motion = 0;
        const mixtest::Picture* moving = &pairs[1].second;
        for (const auto& p : pairs) {
            const double m = motionInside(p.first, p.second, r.rect);
            if (m > motion) {
                motion = m;
                moving = &p.second;
            }
        }
        EXPECT_GT(motion, 3.0) << "no moving picture at its place";
        std::array<double, 3> m;
        moving->meanOfMiddle(r.rect.left(), r.rect.top(), r.rect.width(), r.rect.height(), m.data());
        // The test pictures are gradients of mid brightness: black is no picture at all.
        EXPECT_GT(m[0] + m[1] + m[2], 60.0) << "the region is black";
    }
}

}  // namespace recordedpicture
