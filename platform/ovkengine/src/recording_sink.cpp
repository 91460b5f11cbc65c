/*
 * Turns the placements and RTP packets of an export into calls on an IKpxWriter, either one that
 * FileSink owns or the one inside the real-time exporter that LiveSink builds on. Both sinks pass
 * placements and audio announcements through a LayoutWriter, so the two outputs get the same
 * records. Packets bypass it and go straight to the writer or the exporter. The two open functions
 * check the view and do all the set-up, and hand out a sink only when that succeeded. Streams and
 * packets belong between opening and close().
 */
#include "recording_sink.h"

#include <set>

#include "IKpxFile.h"
#include "realtime_exporter.h"

namespace vexo {
namespace ovk {
namespace sim {
namespace {

constexpr int kMaxViewSide = 4096;
constexpr int kMinViewSide = 8;

// Both sides must lie within 8 to 4096, so zero and negative sizes fail too. The upper bound also
// keeps the casts to uint16_t in openRecordingFile from losing anything.
bool usableView(int width, int height) {
  return width >= kMinViewSide && height >= kMinViewSide && width <= kMaxViewSide && height <= kMaxViewSide;
}

// The stream table and layout records both sinks write.
class LayoutWriter {
 public:
  int place(IKpxWriter* w, const std::string& mid, uint32_t ssrc, uint16_t z, float x, float y, float wd, float h) {
    if (!w) return kKpxInvalidStatus;
    // A mid enters the stream table at its first placement only. Placing it again writes just
    // another "video-add" record, which is how a view is moved, and remove() leaves the mid known,
    // so a view that returns adds no second table entry.
    if (known_.insert(mid).second) w->addMid2Ssrc(mid, ssrc, std::string());
    return w->addUiLayout("video-add", IKpxFile::videoadd2string(mid, z, x, y, wd, h));
  }
  int remove(IKpxWriter* w, const std::string& mid) {
    if (!w) return kKpxInvalidStatus;
    return w->addUiLayout("video-rmv", IKpxFile::videormv2string(mid));
  }
  // Unlike place(), this does not consult known_: each call writes both a table entry and an
  // "audio-add" record.
  int audio(IKpxWriter* w, const std::string& mid, uint32_t ssrc) {
    if (!w) return kKpxInvalidStatus;
    w->addMid2Ssrc(mid, ssrc, "channel:1");
    return w->addUiLayout("audio-add", IKpxFile::audioadd2string(mid, "channel:1"));
  }

 private:
  std::set<std::string> known_;
};

// Owns the writer it is given. After close() the pointer is null and the other calls answer
// kKpxInvalidStatus.
class FileSink : public RecordingSink {
 public:
  explicit FileSink(IKpxWriter* w) : writer_(w) {}
  ~FileSink() override { close(); }
  int placeVideo(const std::string& mid, uint32_t ssrc, uint16_t z, float x, float y, float w, float h) override {
    return layout_.place(writer_, mid, ssrc, z, x, y, w, h);
  }
  int removeVideo(const std::string& mid) override { return layout_.remove(writer_, mid); }
  int addAudio(const std::string& mid, uint32_t ssrc) override { return layout_.audio(writer_, mid, ssrc); }
  int push(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length) override {
    return writer_ ? writer_->addMediaData(ssrc, kind, data, length, std::string()) : kKpxInvalidStatus;
  }
  void close() override {
    if (writer_) IKpxWriter::destroy(writer_);
    // Clearing the pointer lets the destructor call close() again after an explicit close without
    // destroying the writer twice.
    writer_ = nullptr;
  }

 private:
  IKpxWriter* writer_;
  LayoutWriter layout_;
};

// The real-time exporter with the layout records it lacks: a moved or removed view.
class LiveSink : public RecordingSink, private MixerRealtimeExporter {
 public:
  bool open(const std::string& url, const std::string& roomId, int width, int height) {
    // start() runs only if init() returned 0.
    return init(url, roomId, width, height, std::string()) == 0 && start() == 0;
  }
  ~LiveSink() override { close(); }
  int placeVideo(const std::string& mid, uint32_t ssrc, uint16_t z, float x, float y, float w, float h) override {
    // writer_ belongs to the exporter, so it is read under the exporter's lock. While it is null,
    // LayoutWriter answers kKpxInvalidStatus.
    std::lock_guard<std::mutex> g(writerLock_);
    return layout_.place(writer_, mid, ssrc, z, x, y, w, h);
  }
  int removeVideo(const std::string& mid) override {
    std::lock_guard<std::mutex> g(writerLock_);
    return layout_.remove(writer_, mid);
  }
  int addAudio(const std::string& mid, uint32_t ssrc) override {
    std::lock_guard<std::mutex> g(writerLock_);
    return layout_.audio(writer_, mid, ssrc);
  }
  int push(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length) override {
    return push_data(ssrc, kind, data, length);
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    uninit();   // the converter sends what the recording still holds, then ends
  }

 private:
  LayoutWriter layout_;  // guarded by writerLock_ (the exporter's)
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<RecordingSink> openRecordingFile(const std::string& path, const std::string& roomId, int width,
                                                 int height) {
  if (path.empty() || !usableView(width, height)) return nullptr;
  IKpxWriter* w = IKpxWriter::create(path, false);
  if (!w) return nullptr;
  // The chain stops at the first step that fails. The merged view's size is written here, before
  // the sink is handed out, so it precedes every placement.
  bool good = (roomId.empty() || w->addMetaData("roomid", roomId) == 0) &&
              w->setMediaFormat(kKpxMediaAudio, 1) == 0 && w->setMediaFormat(kKpxMediaVideo, 1) == 0 &&
              w->addUiLayout("mergeview", IKpxFile::mergeview2string(uint16_t(width), uint16_t(height))) == 0;
  if (!good) {
    // No FileSink owns the writer yet, so it has to be destroyed by hand on this path.
    IKpxWriter::destroy(w);
    return nullptr;
  }
  return std::make_unique<FileSink>(w);
}

std::unique_ptr<RecordingSink> openLiveStream(const std::string& url, const std::string& roomId, int width,
                                              int height) {
  if (url.empty() || !usableView(width, height)) return nullptr;
  auto sink = std::make_unique<LiveSink>();
  // Returning null destroys the sink, and its destructor calls close(), so uninit() also runs
  // after an init() or start() that failed.
  if (!sink->open(url, roomId, width, height)) return nullptr;
  return sink;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
