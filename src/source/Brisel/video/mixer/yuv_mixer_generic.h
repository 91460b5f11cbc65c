#pragma once
// The software YUV mixer: inputs, layers, layouts, on-screen items and the mixing loop.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "listener_imp.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/thread.h"
#include "rtc/video/video_frame_buffer.h"
#include "yuv_image.h"
#include "yuv_mixer.h"

// Nearest-point scaling of an I420 picture, sampling exactly as libyuv's I420Scale with
// kFilterNone does.
void nearestScaleI420(const uint8_t* sy, int ssy, const uint8_t* su, int ssu, const uint8_t* sv, int ssv, int sw,
                      int sh, uint8_t* dy, int dsy, uint8_t* du, int dsu, uint8_t* dv, int dsv, int dw, int dh);

class YUVMixerGeneric;

// The steps of composing where a busy machine falls behind the reading of a recording.
enum class MixStep {
  kCompose,     // the mixer took frames from its inputs and composes next
  kDeliver,     // a view is handed on next
  kRest,        // a cycle found nothing to do with the reading and tells so next
  kAwaitViews,  // a reader waits for the views of what it read (composeWhatWasRead)
};
// Tests stand in for a slow machine here: called at each step, on the mixer's thread with the
// time of the latest frame taken, of the view or of the reading at rest, and for kAwaitViews on
// the reader's thread with the cycles found at rest since it asked, each time before it waits;
// an empty function removes it.
void setMixStepHook(std::function<void(MixStep step, int64_t time)> hook);
void runMixStepHook(MixStep step, int64_t time);

// left, top, right, bottom in fractions of the view.
struct MixRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool overlaps(const MixRect& o) const {
    return left < o.right && right > o.left && top < o.bottom && bottom > o.top;
  }
};

// Where an input lies in the view: the fraction rectangle is authoritative when relative,
// else the pixel one; resolve() derives the other.
struct YUVLayerRect {
  bool relative = true;
  int z = 0;
  float fx = 0, fy = 0, fw = 0, fh = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int viewW = 0, viewH = 0;
  int videoW = 0, videoH = 0;

  void resolve();
  // Makes the pixel (or the fraction) rectangle the authoritative one with these values and
  // derives the other; whether anything changed.
  bool placePixels(int px, int py, int pw, int ph);
  bool placeFractions(float px, float py, float pw, float ph);
  MixRect fractions() const { return MixRect{fx, fy, fx + fw, fy + fh}; }
  std::string text() const;
};

// One video of the mixer; producers push frames into it on their own threads.
class YUVInput : public YUVFrameTransport {
 public:
  YUVInput(YUVMixerGeneric* mixer, const std::string& id);
  ~YUVInput() override;

  // copy: the producer writes over the picture after the call (a decoder lending its own
  // memory); the input then scales it into a picture of its layer's size at once, or copies it.
  int onFrame(const webrtc::VideoFrame& frame, bool copy) override;
  int onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation, int stride,
              uint64_t timestamp, bool valid) override;
  virtual bool needCopyFrame() { return false; }

  // The rest runs on the mixer's side, under the mixer lock.
  const std::string& id() const { return id_; }
  const YUVLayerRect& rect() const { return rect_; }
  // Takes the next waiting frame into the layer; whether one waited.
  bool pullFrame();
  bool NeedMixed(int viewRotation);
  void drawTo(webrtc::I420Buffer* view, int margin);
  int64_t currentTs() const { return layer_ && layer_ts_ > 0 ? layer_ts_ : 0; }
  bool setPixelRect(int z, int x, int y, int w, int h);
  bool setRelativeRect(int z, float x, float y, float w, float h);
  void changeFrame();
  bool SetInfo(const std::string& text, const uint8_t* rgb);
  void setViewSize(int width, int height);
  // After removal the input only drops what it is given.
  void detach();
  size_t cachedFrames();
  // Whether the producer has turned every frame it was given so far into a picture here (or
  // into none): then a picture this input lacks can only come from frames given later. A
  // producer that decodes on its feeder's thread is idle whenever it is not called; one with a
  // queue and a thread of its own is asked through this (unset: always idle).
  void setProducerIdle(std::function<bool()> idle);
  bool producerIdle();
  // The time of the frame to be pulled next (0: none waits).
  int64_t nextCachedTs();

  // Unpaced, a full cache is not made room in by dropping its oldest frame: the producer waits
  // for the mixer to take one (see waitForRoom).
  static constexpr size_t kMostCachedFrames = 3;
  // A mixer that takes no frame for this long is stuck, not busy: its producers stop waiting.
  static constexpr int kMostRoomWaitMs = 5000;
  // The longest distance of a camera's pictures taken for its rate (5 a second).
  static constexpr int64_t kMostPictureSpacingMs = 200;

  bool dirty_ = false;
  // A picture not yet shown in a view (dirty_ also marks a picture only to be drawn again).
  bool unshown_ = false;
  // The distance of this input's last two frames (ms; 0: not known), and whether the view of a
  // moment gave up waiting for its picture (until its next frame comes).
  int64_t spacing_ = 0;
  bool missed_ = false;
  bool dummy_ = false;
  bool main_ = false;
  int frame_counter_ = 0;
  int last_view_rotation_ = 0;
  int64_t layer_ts_ = 0;
  bool hasLayer() const { return layer_ != nullptr; }
  const webrtc::VideoFrameBuffer* layer() const { return layer_.get(); }
  bool hasLabel() const { return label_.buffer != nullptr; }

 protected:
  YUVLayerRect rect_;

 private:
  friend class YUVMixerGeneric;
  // What a picture is scaled into: the layer's size and the mixer's crop flag.
  struct ScaleTarget {
    int width = 0, height = 0;
    bool crop = false;
    bool operator==(const ScaleTarget& o) const { return width == o.width && height == o.height && crop == o.crop; }
  };
  // Where the video lies in a picture scaled for a layer (the rest is black bars).
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // A frame waiting to be pulled. A lent picture was scaled into a picture of the layer's size
  // when it came (scaled: the frame holds that picture, made for target, the video in area);
  // width and height are always the video's.
  struct Waiting {
    webrtc::VideoFrame frame;
    int width = 0, height = 0;
    bool scaled = false;
    ScaleTarget target;
    Area area;
  };
  void addToCache(const Waiting& waiting, const char* form);
  // A lent frame as it waits: scaled for target (the layer the mixer last saw), else copied
  // whole (no layer known yet, or one of the frame's own size). Expects scale_lock_ held.
  bool keepLent(const webrtc::VideoFrame& frame, const ScaleTarget& target, Waiting* waiting);
  // The layer's size and crop flag for frames that come from now on.
  void publishTarget();
  ScaleTarget currentTarget() const;
  bool com_inputframe_wh(int w, int h, int rotation);
  bool com_inputframe_ts(int64_t ts);
  // Waits, without the input lock, while the cache is full and an unpaced mixer keeps taking
  // frames; returns at once when paced or detached.
  void waitForRoom();
  bool useDummyFrame();
  void renderLabel();
  // Stores z and re-sizes the layer picture after a rectangle change; whether anything changed.
  bool finishRectChange(int z, bool changed);
  // A layer picture of our own that may be painted (the pulled one may be the producer's).
  webrtc::I420Buffer* ownLayer();
  void paintLayerBlack();
  void scaleInto(webrtc::I420Buffer* dst, const webrtc::VideoFrameBuffer& src);
  // Scales src into dst by the crop flag's rule; where the video landed in dst.
  static Area scalePicture(webrtc::I420Buffer* dst, const webrtc::VideoFrameBuffer& src, bool crop);

  YUVMixerGeneric* mixer_;
  const std::string id_;
  std::string label_text_;
  uint8_t label_rgb_[3] = {255, 255, 255};
  rtc::CriticalSection input_lock_;
  std::list<Waiting> cache_;  // guarded by input_lock_
  ScaleTarget target_;         // guarded by input_lock_
  // Producers scale lent pictures outside the input lock (the mixer asks it often), one at a
  // time, into pictures whose memory comes back once the layer has moved on.
  std::mutex scale_lock_;
  webrtc::I420BufferPool scaled_pool_;  // guarded by scale_lock_
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> layer_;
  bool layer_own_ = false;
  OsdFrame label_;
  int64_t prev_ts_ = 0;
  bool reset_request_ = false;
  int64_t first_ts_ = 0;
  unsigned drop_count_ = 0;  // guarded by input_lock_
  // Producers waiting for room (see waitForRoom): the frames the mixer took so far, and whether
  // it took none for kMostRoomWaitMs the last time one waited (then nobody waits until it takes
  // one again).
  std::mutex room_lock_;
  std::condition_variable room_cv_;
  uint64_t taken_ = 0;       // guarded by room_lock_
  bool room_stuck_ = false;  // guarded by room_lock_
  std::function<bool()> producer_idle_;  // guarded by input_lock_
  FT_Library ft_library_ = nullptr;
  FT_Face ft_face_ = nullptr;
};

class SoftwareYUVInput : public YUVInput {
 public:
  SoftwareYUVInput(YUVMixerGeneric* mixer, const std::string& id, int z, int x, int y, int w, int h);
  SoftwareYUVInput(YUVMixerGeneric* mixer, const std::string& id, int z, float x, float y, float w,
                   float h);
};

// A text item, and the base of the picture and time-stamp items.
class OsdYuvimg {
 public:
  OsdYuvimg(YUVMixerGeneric* mixer, uint16_t id, float x, float y, bool blended);
  virtual ~OsdYuvimg();
  // Whether an update with this content leaves the item as it is (only moved). A text item
  // always does: sent again with its id, it moves and keeps the text, size and colour it was
  // made with.
  virtual bool sameContent(const std::string& content);
  void draw(webrtc::I420Buffer* view);
  MixRect area(int viewW, int viewH);
  bool openFont();
  void moveTo(float x, float y) { x_ = x; y_ = y; }

  uint16_t id() const { return id_; }
  bool hasBitmap() const { return bitmap_ != nullptr; }
  bool hasPicture() const { return picture_ != nullptr; }
  bool blended() const { return blended_; }

 protected:
  YUVMixerGeneric* mixer_;
  bool blended_;
  uint16_t id_;
  float x_, y_;
  float right_ = 0, bottom_ = 0;
  rtc::scoped_refptr<webrtc::I420Buffer> picture_;
  uint8_t* bitmap_ = nullptr;
  uint8_t yuv_[3] = {235, 128, 128};
  int bitmap_w_ = 0, bitmap_h_ = 0;
  FT_Library ft_library_ = nullptr;
  FT_Face ft_face_ = nullptr;
  friend class YUVMixerGeneric;
  friend class SWYUVMixerImp;
};

class OsdImage : public OsdYuvimg {
 public:
  OsdImage(YUVMixerGeneric* mixer, uint16_t id, const std::string& path, const std::string& file,
           float x, float y);
  // Only with its own path: another one replaces it (by a picture, or by a text item).
  bool sameContent(const std::string& content) override;

 private:
  std::string path_;
};

class OsdTimestamp : public OsdYuvimg {
 public:
  OsdTimestamp(YUVMixerGeneric* mixer, int resolution);
  // The text for a view of time t (ms on the frames' clock): the start plus t's whole seconds
  // from the origin, or from the first view stamped when no origin was told; rendered only when
  // it changed. Expects a start (see start()).
  virtual void update_tsframe(int64_t t);
  void setParams(const std::string& format, float x, float y, int fontSize, const uint8_t* rgb);
  void setResolution(int resolution) {
    resolution_ = resolution;
    force_ = true;
  }
  void setStart(int64_t utcSeconds) {
    start_ = utcSeconds;
    force_ = true;
  }
  // Negative: none.
  void setOrigin(int64_t time) { origin_ = time; }
  int64_t start() const { return start_; }
  const std::string& lastText() const { return last_text_; }

 private:
  std::string format_ = "YYYY-MM-DD hh:mm:ss";
  int ts_font_ = 0;
  int64_t start_ = 0;
  int64_t origin_ = -1;
  int64_t first_out_ = 0;
  bool rendered_ = false;
  int resolution_;
  bool force_ = false;
  std::string last_text_;
};

class YUVMixerGeneric : public ListenerImp<YUVMixer, YUVFrameTransport>, public rtc::Runnable {
 public:
  YUVMixerGeneric();
  ~YUVMixerGeneric() override;

  // Starts the mixing thread "yuvmixer<n>".
  void start();
  // Ends and joins the mixing thread (once); the subclass calls it before it goes.
  void stopThread();

  std::shared_ptr<YUVFrameTransport> addOverlayVideo(const std::string& id, int z, int x, int y,
                                                     int w, int h) override;
  std::shared_ptr<YUVFrameTransport> addOverlayVideo(const std::string& id, int z, float x, float y,
                                                     float w, float h) override;
  int updateOverlayVideo(const std::string& id, int z, int x, int y, int w, int h) override;
  int updateOverlayVideo(const std::string& id, int z, float x, float y, float w, float h) override;
  int removeVideo(const std::string& id) override;
  int clearAll() override;
  std::string getMainVideo() override {
    rtc::CritScope lock(&listener_lock_);
    return main_id_;
  }
  int setMainVideo(const std::string& id) override;
  int setViewSize(int width, int height) override;
  int setAutoLayout(bool on) override;
  int setAutoParams4Main(float x, float y, float w, float h) override;
  int setAutoParams4Subv(float x, float y, float w, float h) override;
  int setViewsBgImage(const std::string& path) override;
  int setViewsBgColor(uint32_t rgba) override;
  int setVideoBgImage(const std::string& path) override;
  int setVideoCrop(bool crop) override;
  int setBegins4ts(int utcSeconds) override;
  void setTimeOrigin4ts(int64_t time) override;
  int setRealTime(bool paced) override;
  int setVideoInfo(const std::string& id, const std::string& text, const uint8_t* rgb) override;
  int setVideoFocus(const std::string& id) override;
  int setMainAsview(bool on) override;
  int updateOsdtxt(int id, const std::string& text, float x, float y, int fontSize,
                   const uint8_t* rgb) override;
  int updateOsdimg(int id, const std::string& path, float x, float y) override;
  int removeOsd(int id) override;
  int updateOsdtsi(const std::string& format, float x, float y, int fontSize,
                   const uint8_t* rgb) override;
  bool hasCachedFrames() override;
  bool composing() override;
  bool hasFullInput() override;
  size_t mostCachedFrames() override;
  void setMeetingTime(int64_t now, int64_t since, bool ended) override;
  void setReadPosition(int64_t time) override;
  bool composeWhatWasRead(int ms) override;
  // Unpaced: producers wait for room in a full input instead of losing their oldest frame.
  bool holdsProducers() const { return unpaced_.load(); }
  // The distance of the views the mixer composes where no input gives a new picture (ms).
  int64_t fillSpacing();

  // Operations of the concrete mixer.
  virtual rtc::scoped_refptr<webrtc::I420Buffer> allocFrame(int width, int height, int rotation) = 0;
  virtual bool mixOSDFrame(webrtc::I420Buffer* view, int x, int y, const uint8_t* bitmap,
                           const uint8_t yuv[3], int w, int h) = 0;
  virtual bool mixOSDFrame(webrtc::I420Buffer* view, const OsdFrame* item, const uint8_t* alpha,
                           int x, int y) = 0;
  virtual bool mixOSDFrame(webrtc::I420Buffer* view, const OsdFrame* item, int x, int y) = 0;
  virtual YUVInput* createInput(const std::string& id, int z, int x, int y, int w, int h) = 0;
  virtual YUVInput* createInput(const std::string& id, int z, float x, float y, float w, float h) = 0;
  virtual OsdYuvimg* createOsdText(uint16_t id, const std::string& text, float x, float y,
                                   int fontSize, const uint8_t* rgb) = 0;
  virtual OsdImage* createOsdImage(uint16_t id, const std::string& path, float x, float y) = 0;
  virtual OsdTimestamp* createOsdTimestamp(int resolution) = 0;

  void Run(rtc::Thread* thread) override;
  // One cycle of the loop: the milliseconds to wait before the next one.
  int runCycle();
  // An input got a frame: an unpaced mixer waiting for one composes at once.
  void frameArrived();
  // The loop looks again at once (an idle one, or one that is to stop).
  void wakeUp();
  // The input keeps its undrawn picture for the next view instead of taking its next frame.
  // Expects the mixer lock held.
  bool waitsForNextView(YUVInput* input);
  // The input has a place in the layers (so the composing step draws it). Expects the mixer
  // lock held.
  bool isPlaced(const YUVInput* input);

  // Called by the inputs.
  void onInputSizeChanged(const std::string& id, int width, int height);
  void selectBaseInput(bool force);
  bool crop() const { return crop_; }
  int64_t lastOutputTs() const { return last_pts_; }
  rtc::scoped_refptr<webrtc::I420Buffer> videoBackground() const { return video_bg_; }

  // Inspection (tests and diagnostics).
  int viewWidth();
  int viewHeight();
  bool inputRect(const std::string& id, YUVLayerRect* rect);
  size_t inputCount();
  size_t osdCount();
  std::string baseInputId();
  std::string threadName();
  rtc::CriticalSection& mixerLock() { return listener_lock_; }

 protected:
  std::shared_ptr<YUVFrameTransport> addOverlayVideoInternal(const std::string& id, int z, bool pixels,
                                                             float x, float y, float w, float h);
  int updateOverlayVideoInternal(const std::string& id, int z, bool pixels, float x, float y, float w,
                                 float h);
  void rebuildLayers();
  void autoLayout();
  void setView2Black();
  bool resetView(int w, int h);
  void saveMainSlot(YUVInput* input);
  void demoteMain(int z, int x, int y, int w, int h);
  void inputChangeMain(YUVInput* input);
  void restoreMainSlot(YUVInput* input);
  bool MixerFrame();
  // Composes the view of moment pts; a filling view (see setMeetingTime) leaves out the pictures
  // of later moments and is delivered even when nothing changed.
  bool composeAt(int64_t pts, bool fill);
  // Unpaced, the view of moment pts waits for the placed inputs whose picture of that moment is
  // still on its way: true while it waits. Clocked by the recording, for every input until the
  // recording settles its latest picture up to the moment (see settledWithout); otherwise for
  // those whose picture of the moment is due (see awaitsPicture), within kMomentWaitMs, and not
  // once an input is full. Expects the mixer lock held.
  bool awaitsTiles(int64_t pts);
  // Not clocked by a recording: the input shows an older moment than pts and its camera's next
  // picture belongs to pts.
  bool awaitsPicture(YUVInput* input, int64_t pts);
  // Clocked by the recording (see setReadPosition): the recording has settled that the input
  // has no picture of moment pts (every frame up to it went through the input's producer, and
  // none waits in the input).
  bool settledWithout(YUVInput* input, int64_t pts);
  bool readClocked() const { return read_clocked_.load(); }
  // Unpaced and clocked by the recording: the views and the input they follow are decided by
  // the frames' times as the recording settles them (see setReadPosition).
  bool clocked() const { return !paced_ && readClocked(); }
  // The input holds a picture of a moment after the last view, not shown yet.
  bool pendingPicture(const YUVInput& input) const;
  // When the input's next picture is due, by its own distance of pictures.
  int64_t dueMoment(const YUVInput& input) const;
  // Clocked by the recording: the input keeps its picture not yet shown instead of taking its
  // next frame, by the moments of the frames alone (see waitsForNextView).
  bool holdsForNextView(YUVInput* input);
  // The moment of the next filling view before pts (the base input's new picture; 0: none
  // comes), or 0 when none is due. Expects the mixer lock held.
  int64_t fillMoment(int64_t pts);
  // An input still holds a picture or frames to be shown. Expects the mixer lock held.
  bool picturesWaiting();
  bool mixLayer(bool redraw, YUVInput* input);
  int64_t nextPts();
  // Clocked by the recording: once it settled that the followed input has no picture at its next
  // due moment (its camera stopped, or nothing decodes until a key picture that never comes),
  // no input is followed until chooseFollowed finds the next. Expects the mixer lock held.
  void followPastStoppedBase();
  // Clocked by the recording, while no input is followed: the inputs take their frames up to
  // here (the moment the input followed last was due, else the last view's); later ones wait
  // in the inputs, so that their times choose the next input followed.
  int64_t unfollowedBound();
  // Clocked by the recording, while no input is followed, once every input took its frames up
  // to unfollowedBound: the input holding the latest picture after the last view is followed
  // (its view shows every other one up to it); when none holds one, the input whose next frame
  // is the earliest, once the recording settled that no input has an earlier one. Ties go to
  // the first id. Expects the mixer lock held.
  void chooseFollowed();
  // Clocked by the recording, after the view of moment pts (every input then took its frames up
  // to that moment and none beyond): every 2 s of views, an input that took at least two frames
  // more than the followed one since the last count is followed from there on (a camera of a
  // higher rate). Expects the mixer lock held.
  void followBusiest(int64_t pts);
  // Clocked by the recording: every placed input has taken each of its frames up to the moment
  // (or the recording settled that it has none). Expects the mixer lock held.
  bool settledUpTo(int64_t moment);
  // No producer of an input will hand on a frame without being given one: each went through
  // what it was given, or waits for room in its full input (whose frames then settle what a
  // further one could). Expects the mixer lock held.
  bool producersAtRest();
  // A cycle found nothing to do with the reading at `read` (see composeWhatWasRead).
  void noteRest(int64_t read);
  // The followed input holds a new picture that makes a view of its own. Expects the mixer
  // lock held.
  bool baseHasNewPicture(const YUVInput& base);
  bool isBaseIdle();
  void checkPts(int64_t pts);
  // What lies under the time stamp goes back into the view, before anything of a new view is
  // drawn: the view then holds no time stamp. Expects the mixer lock held.
  void liftStamp();
  // The time stamp of moment pts drawn over the view, after what lies under it was kept for
  // liftStamp. Expects the mixer lock held.
  void stampView(int64_t pts);
  int setAutoParams(float* slot, const char* method, const char* what, float x, float y, float w, float h);
  bool findOsd(int id, const std::string& content, float x, float y);

  // The mixer lock is listener_lock_ (see mixerLock()); MixerFrame and the helpers it calls
  // expect it held.
  // guarded by listener_lock_:
  std::map<int, std::list<std::shared_ptr<YUVInput>>> layers_;
  std::map<std::string, std::shared_ptr<YUVInput>> inputs_;
  rtc::scoped_refptr<webrtc::I420Buffer> view_;
  int64_t view_ts_ = 0;
  std::vector<MixRect> drawn_;

  std::unique_ptr<rtc::Thread> thread_;
  bool running_ = true;  // guarded by listener_lock_
  // Unpaced, an idle cycle waits for a frame here instead of polling.
  std::mutex wake_lock_;
  std::condition_variable wake_cv_;
  bool wake_ = false;  // guarded by wake_lock_
  // Set by stopThread: the thread's paced sleeps end at once instead of running out.
  bool stopping_ = false;  // guarded by wake_lock_
  bool idle_unpaced_ = false;
  static constexpr int kIdleWaitMs = 20;
  // Unpaced, the least distance between the time stamps of two views.
  static constexpr int64_t kMinViewSpacingMs = 20;
  // Unpaced, an input's picture waits for its view only while fewer frames wait behind it.
  static constexpr size_t kMostFramesHeld = 2;
  // Pictures this close to each other in time show one moment of the meeting (cameras that
  // share their moments stamp them within a millisecond or two of each other).
  static constexpr int64_t kMomentSlackMs = 10;
  // The longest a view waits for the tiles of its moment (their decoders a little behind the
  // followed input's, or starting); an input that misses it is not waited for again until its
  // next frame comes.
  static constexpr int64_t kMomentWaitMs = 400;
  // The moment whose view waits for its tiles (0: none), and since when (rtc::Time ms).
  int64_t moment_pts_ = 0;
  int64_t moment_since_ = 0;
  // Clocked by the recording: where its reading stands. A view then
  // waits for its tiles until the recording settles them; this bound of the clock only breaks
  // a wait that nothing would end (a producer that never comes back), and is logged.
  std::atomic<int64_t> read_pos_{INT64_MIN};
  std::atomic<bool> read_clocked_{false};
  // Frames handed to the inputs so far (see frameArrived), and the cycles that found nothing to do
  // with the reading at rest_read_ (see composeWhatWasRead).
  std::atomic<uint64_t> arrivals_{0};
  std::mutex rest_lock_;
  std::condition_variable rest_cv_;
  uint64_t rest_cycles_ = 0;         // guarded by rest_lock_
  int64_t rest_read_ = INT64_MIN;    // guarded by rest_lock_
  static constexpr int64_t kMostSettleWaitMs = 10000;
  std::atomic<bool> unpaced_{false};
  bool main_as_view_ = false;  // guarded by listener_lock_
  std::string main_id_;        // guarded by listener_lock_
  // guarded by listener_lock_:
  int saved_z_ = -1;
  MixRect saved_rect_;
  int req_w_ = 0, req_h_ = 0;

  bool crop_ = false;
  // guarded by listener_lock_:
  bool auto_layout_ = false;
  float main_auto_[4] = {0, 0, 1, 1};
  float sub_auto_[4] = {0.8f, 0, 0.2f, 0.2f};
  std::string focus_id_;
  bool paced_ = true;
  int64_t first_pts_ = 0;

  int64_t last_pts_ = 0;
  // guarded by listener_lock_:
  int64_t last_clear_ts_ = 0;
  std::weak_ptr<YUVInput> base_;
  uint32_t base_sel_ts_ = 0;
  bool base_changed_ = false;  // another base input was chosen since the last view
  int64_t unfollowed_to_ = 0;  // see unfollowedBound
  rtc::scoped_refptr<webrtc::I420Buffer> views_bg_;

  rtc::scoped_refptr<webrtc::I420Buffer> video_bg_;
  // guarded by listener_lock_:
  std::unique_ptr<OsdTimestamp> ts_item_;
  int64_t ts_origin_ = -1;  // see setTimeOrigin4ts; negative: not told
  // The view's pixels under the time stamp before it was drawn, and where they lie (even x, y).
  rtc::scoped_refptr<webrtc::I420Buffer> under_stamp_;
  int under_x_ = 0, under_y_ = 0;
  bool under_kept_ = false;
  std::list<std::shared_ptr<OsdYuvimg>> osd_items_;
  int pending_black_ = 0;
  int old_frame_countdown_ = 37;
  int mixed_count_ = 0;
  // The view is being handed to the listener outside the lock: a clear then paints a new one.
  bool delivering_ = false;
  // The meeting's time line (see setMeetingTime). guarded by listener_lock_:
  bool meet_set_ = false;
  bool meet_ended_ = false;
  int64_t meet_now_ = 0, meet_since_ = 0;
  // The distance of the views made from the base input's frames, learned as they come; before
  // any, the paced mode's step.
  int64_t view_spacing_ = 40;
  bool spacing_learned_ = false;
  int64_t last_real_pts_ = 0;  // the last view made from a camera's frame
  bool last_was_fill_ = false;
  // A stretch without a new picture is filled only when it is at least this long (and three
  // views' distance), so a camera's jitter never adds views; while the recording is read, the
  // filling stays this far behind the meeting's time, where frames on their way may still come.
  static constexpr int64_t kFillHoleMs = 300;
  static constexpr int64_t kFillLagMs = 1000;
  // Distances of views beyond this are no camera's rate.
  static constexpr int64_t kMaxLearnedSpacingMs = 200;
};

class SWYUVMixerImp : public YUVMixerGeneric {
 public:
  SWYUVMixerImp();
  ~SWYUVMixerImp() override;

  webrtc::VideoFrame* createFrame(int unused, int width, int height, int rotation) override;
  rtc::scoped_refptr<webrtc::I420Buffer> allocFrame(int width, int height, int rotation) override;
  bool mixOSDFrame(webrtc::I420Buffer* view, int x, int y, const uint8_t* bitmap, const uint8_t yuv[3],
                   int w, int h) override;
  bool mixOSDFrame(webrtc::I420Buffer* view, const OsdFrame* item, const uint8_t* alpha, int x,
                   int y) override;
  bool mixOSDFrame(webrtc::I420Buffer* view, const OsdFrame* item, int x, int y) override;
  YUVInput* createInput(const std::string& id, int z, int x, int y, int w, int h) override;
  YUVInput* createInput(const std::string& id, int z, float x, float y, float w, float h) override;
  OsdYuvimg* createOsdText(uint16_t id, const std::string& text, float x, float y, int fontSize,
                           const uint8_t* rgb) override;
  OsdImage* createOsdImage(uint16_t id, const std::string& path, float x, float y) override;
  OsdTimestamp* createOsdTimestamp(int resolution) override;
};
