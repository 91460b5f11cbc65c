#pragma once
// Composes several raw videos and on-screen items into one picture, the view, on its own
// thread, and hands each composed view to its listener.
#include <cstdint>
#include <memory>
#include <string>

#include "brisel_export.h"
#include "rtc/video/video_frame.h"
#include "yuv_frame_transport.h"

class BRISEL_API YUVMixer {
 public:
  YUVMixer() {}
  YUVMixer(const YUVMixer&) {}
  YUVMixer& operator=(const YUVMixer&) { return *this; }

  virtual int setTransport(YUVFrameTransport* raw) = 0;
  virtual int setTransport(std::weak_ptr<YUVFrameTransport> listener) = 0;
  // An input for the id at z with a rectangle in pixels or in fractions of the view; the
  // existing input when the id is known (moved to the rectangle). Empty on a bad rectangle.
  virtual std::shared_ptr<YUVFrameTransport> addOverlayVideo(const std::string& id, int z, int x,
                                                             int y, int w, int h) = 0;
  virtual std::shared_ptr<YUVFrameTransport> addOverlayVideo(const std::string& id, int z, float x,
                                                             float y, float w, float h) = 0;
  virtual int updateOverlayVideo(const std::string& id, int z, int x, int y, int w, int h) = 0;
  virtual int updateOverlayVideo(const std::string& id, int z, float x, float y, float w,
                                 float h) = 0;
  virtual int removeVideo(const std::string& id) = 0;
  virtual int clearAll() = 0;
  // A copy: the mixer's thread may change it meanwhile.
  virtual std::string getMainVideo() = 0;
  virtual int setMainVideo(const std::string& id) = 0;
  virtual int setViewSize(int width, int height) = 0;
  virtual int setAutoLayout(bool on) = 0;
  virtual int setAutoParams4Main(float x, float y, float w, float h) = 0;
  virtual int setAutoParams4Subv(float x, float y, float w, float h) = 0;
  virtual int setViewsBgImage(const std::string& path) = 0;
  virtual int setViewsBgColor(uint32_t rgba) = 0;
  virtual int setVideoBgImage(const std::string& path) = 0;
  virtual int setVideoCrop(bool crop) = 0;
  virtual int setBegins4ts(int utcSeconds) = 0;
  // Where the recording whose start setBegins4ts gives begins on the frames' clock (ms): each
  // view's time stamp then shows that start plus the view's own distance from this time.
  // Without it the first view composed stands for the start (a live conversion, whose views
  // are stamped by the clock).
  virtual void setTimeOrigin4ts(int64_t time) {}
  virtual int setRealTime(bool paced) = 0;
  // rgb: three bytes red, green, blue; null keeps the colour.
  virtual int setVideoInfo(const std::string& id, const std::string& text, const uint8_t* rgb) = 0;
  virtual int setVideoFocus(const std::string& id) = 0;
  virtual int setMainAsview(bool on) = 0;
  // Item ids are 0..65535; positions are fractions of the view in [0, 1]; size 0 follows the
  // view size.
  virtual int updateOsdtxt(int id, const std::string& text, float x, float y, int fontSize,
                           const uint8_t* rgb) = 0;
  // path: a picture inside the mixer's picture folder (see mixer_resources.h).
  virtual int updateOsdimg(int id, const std::string& path, float x, float y) = 0;
  virtual int removeOsd(int id) = 0;
  virtual int updateOsdtsi(const std::string& format, float x, float y, int fontSize,
                           const uint8_t* rgb) = 0;
  virtual bool hasCachedFrames() = 0;
  // Whether what the inputs were given (and, unpaced, the meeting's time told) still owes
  // views that were not handed on yet: frames waiting, a new picture of the followed input
  // waiting for its view, a view being handed on, views owed to the end of the sound. Judged
  // by the frames alone, never by a time of the clock: a converter whose input ended waits for
  // it however slow the machine is.
  virtual bool composing() { return hasCachedFrames(); }
  virtual bool hasFullInput() = 0;
  // The most frames any input holds waiting to be drawn.
  virtual size_t mostCachedFrames() = 0;
  // A new black frame owned by the caller.
  virtual webrtc::VideoFrame* createFrame(int unused, int width, int height, int rotation) = 0;
  // Unpaced: the meeting's time line as its converter reads it, on the frames' clock (ms). now:
  // the time of the latest media read; since: from where its media run on without a pause up
  // to now; ended: the recording was read to its end, and now is where its sound ends. Where no
  // input gives a new picture over a stretch of these moments (an input added again and waiting
  // for its first key picture, a camera that starts late, every video removed), the mixer still
  // composes views of what it shows there (the views background where no tile has a picture)
  // at the rate of its views, so that its pictures cover the meeting as the sound does; a
  // pause of the meeting gets none.
  virtual void setMeetingTime(int64_t now, int64_t since, bool ended) = 0;
  // Unpaced, for a converter that reads a recording as fast as it likes: every frame stamped
  // before `time` (the frames' clock, ms) has been handed to the inputs' producers; kReadToEnd
  // once the recording was read to its end (never the last item's time: a tile that lacks the
  // picture of that last moment would then be waited for on the clock). From the first call on,
  // a view waits for every tile of its moment until the recording itself settles it (its
  // latest picture up to that moment came, or every frame up to that moment went through its
  // producer without one), not for a time of the clock, and the input whose pictures the views
  // follow is chosen by the frames' times alone: what is composed then depends only on the
  // recording, however busy the machine.
  // Without it (live conversions, mixers fed in real time) a view waits for its tiles within a
  // bound of the clock.
  virtual void setReadPosition(int64_t time) {}
  static constexpr int64_t kReadToEnd = INT64_MAX;
  // Clocked by the recording (see setReadPosition): waits, at most `ms` of the clock, until the
  // mixer made every view that what was read so far settles (its inputs' producers went through
  // what they were given, or wait for room), so that a change the reading comes to next (a
  // layout event) reaches only the views it would reach on an idle machine. False when it gave
  // up; true at once for a mixer not clocked by a recording.
  virtual bool composeWhatWasRead(int ms) { return true; }
  virtual ~YUVMixer() {}
};

class BRISEL_API SoftwareYUVMixer : public YUVMixer {
 public:
  static YUVMixer* Create();
  // With its view at this size from the start (1280 x 720 for a size no view can have): a
  // caller that knows the size does not pay for a default view painted and replaced at once.
  static YUVMixer* Create(int width, int height);
};
