/*
 * Reads a recording back into a plain KpxContents that tests can examine after the reader is gone.
 * readKpx copies the stream counts, the mid table, the layout events and the items through one
 * reader, then opens a second for the first item's raw time. That raw time and each item's timeMs
 * together give times comparable with writerClockNow.
 */
#include "kpx_contents.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "IKpxFile.h"

namespace recengine {

int KpxContents::count(int kind, uint32_t ssrc) const {
  return int(std::count_if(items.begin(), items.end(),
                           [&](const KpxItem& i) { return i.kind == kind && i.ssrc == ssrc; }));
}

uint32_t KpxContents::longestGap() const {
  uint32_t gap = 0;
  // Starting at 1 leaves the gap 0 for fewer than two items. Times 0, 20, 170 give 150; the
  // subtraction is unsigned, so a time that went back would show as a huge gap.
  for (size_t i = 1; i < items.size(); ++i) gap = std::max(gap, items[i].timeMs - items[i - 1].timeMs);
  return gap;
}

// The 32-bit value wraps after about 49.7 days, so compare two readings by their signed
// difference: 5 minus 4294967290 gives 11.
uint32_t writerClockNow() {
  // The writer stamps items with rtc::TimeMillis(), the steady clock in milliseconds.
  return uint32_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

namespace {

// The writer's time of the recording's first item; 0 when it has none.
uint32_t firstItemTime(const std::string& path) {
  IKpxReader* reader = IKpxReader::create(path, false);
  if (!reader) return 0;
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  uint32_t ssrc = 0, time = 0, length = uint32_t(buf.size());
  int kind = 0;
  std::string params;
  if (reader->getMediaData(ssrc, kind, time, buf.data(), length, params) != 0) time = 0;
  IKpxReader::destroy(reader);
  return time;
}

}  // namespace

KpxContents readKpx(const std::string& path) {
  KpxContents out;
  IKpxReader* reader = IKpxReader::create(path, false);
  if (!reader) return out;
  out.ok = true;
  reader->getStreamCounts(out.audioStreams, out.videoStreams);
  for (uint16_t i = 0; i < reader->mid2ssrcCount(); ++i) {
    std::string mid, info;
    uint32_t ssrc = 0;
    if (reader->getMid2Ssrc(i, mid, ssrc, info) == 0) out.ssrcOfMid[mid] = ssrc;
  }
  for (uint16_t i = 0; i < reader->uiLayoutCount(); ++i) {
    std::string type, value;
    uint32_t time = 0;
    if (reader->getUiLayout(i, type, value, time) != 0) continue;
    KpxLayoutEvent e;
    e.type = type;
    uint16_t w = 0, h = 0;
    // A later "mergeview" replaces an earlier size; one that does not parse leaves the size as it
    // was, yet its event is still listed.
    if (type == "mergeview" && IKpxFile::mergeview4string(value, w, h)) {
      out.mergeWidth = w;
      out.mergeHeight = h;
    } else if (type == "video-add") {
      IKpxFile::videoadd4string(value, e.mid, e.z, e.x, e.y, e.w, e.h);
    } else if (type == "video-rmv") {
      IKpxFile::videormv4string(value, e.mid);
    } else if (type == "audio-add") {
      IKpxFile::audioadd4string(value, e.mid);
    }
    out.layout.push_back(e);
  }
  out.items = recordings::readItems(*reader);
  IKpxReader::destroy(reader);
  if (!out.items.empty()) out.firstWrittenMs = firstItemTime(path);
  return out;
}

}  // namespace recengine
