// Fake capturers, the screen recorder and the list of share sources (the RTSP client is in
// rtsp_client.cpp).

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "room_impl.h"
#include "screen_record.h"
#include "screen_share.h"

namespace vexo {
namespace ovk {
namespace sim {

namespace {

class FakeVideoCapturerImpl;
// guarded by Core::mu
std::set<FakeVideoCapturerImpl*>& liveCapturers() {
  // The set holds bare pointers and owns nothing: Create inserts, Destroy erases. Code that was
  // handed a pointer looks it up here by value before it reads through it, which is how a queued
  // task learns that its capturer has gone.
  static std::set<FakeVideoCapturerImpl*> s;
  return s;
}

class FakeVideoCapturerImpl : public FakeVideoCapturer {
 public:
  FakeVideoCapturerImpl(Listener* l, FourCC f) : listener(l), fourcc(f) {}
  ~FakeVideoCapturerImpl() override = default;

  // Refuses frames while the capturer is stopped, before it looks at the parameters. A good frame
  // returns kOk even when no camera is published from this capturer; it is then counted and goes
  // no further.
  int InputFrame(const uint8* data, uint32 length, int width, int height, int64 timestampMs) override {
    Core& c = Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    if (!started) return kErrInvalidStatus;
    if (!data || length == 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096) return kErrInvalidParam;
    if (fourcc == kFourCC_I420) {
      // One byte of luma per pixel and two chroma planes whose sides are halved and rounded up: 5
      // x 3 gives 15 + 2 * 3 * 2 = 27 bytes. The length must match exactly, so rows with padding
      // are refused.
      const uint64 need = uint64(width) * height + 2 * uint64((width + 1) / 2) * ((height + 1) / 2);
      if (length != need) return kErrInvalidParam;
    }
    ++frames;
    // The frame goes to the sinks that show the camera this capturer feeds.
    for (auto& r : c.rooms) {
      RoomImpl* room = r.second;
      for (auto& p : room->video.published) {
        if (p.second.capturer != this) continue;
        // Counted ahead of the format test below, so H.264 and H.265 frames raise the statistics
        // too, although they reach no sink.
        MediaStats& m = room->mediaStats[p.first];
        m.width = width;
        m.height = height;
        m.frames += 1;
        m.bytes += length;
        if (fourcc != kFourCC_I420) continue;   // coded frames are not decoded here
        std::shared_ptr<FrameCopy> copy;
        for (auto& s : c.sinks) {
          if (s.second.room != room || s.second.deviceId != p.first) continue;
          // The copy is made at the first matching sink and shared by the later ones, also across
          // rooms' cameras of the same device only within this entry; a camera nobody watches
          // costs no copy. Sinks get this copy, not the caller's buffer, which need not outlive
          // the call.
          if (!copy) {
            copy = std::make_shared<FrameCopy>();
            copy->data.assign(data, data + length);
            copy->width = width;
            copy->height = height;
            copy->time = timestampMs;
          }
          deliverFrame(room, nullptr, s.first, p.first, copy);
        }
      }
    }
    return kOk;
  }
  FourCC format() const override { return fourcc; }
  bool isStarted() const override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    return started;
  }

  // Set when the capturer is made, never changed.
  Listener* listener;
  FourCC fourcc;
  // guarded by Core::mu:
  bool started = false;
  uint64 frames = 0;
};

class FakeAudioCapturerImpl : public FakeAudioCapturer {
 public:
  // The switch and the level live in Core, not in this object. Setting the value it already has
  // returns early, so rooms hear of the microphone only when it really comes or goes.
  void setEnabled(bool enabled) override {
    LOCK_AND_LOG_VOID("FakeAudioCapturer::setEnabled", Args()("enabled", enabled).str());
    if (c.fakeAudioEnabled == enabled) return;
    c.fakeAudioEnabled = enabled;
    // InputAudio refuses blocks from now on, so the last block's level would otherwise stay up.
    if (!enabled) c.fakeAudioLevel = 0;
    Microphone fake;
    fake.id = Core::fakeMicrophoneId();
    fake.name = "Fake Microphone";
    for (auto& r : c.rooms)
      r.second->notifyAudioDevice([fake, enabled](IAudioDevice::IListener* l) {
        if (enabled)
          l->onMicrophonePlugin(fake);
        else
          l->onMicrophonePlugout(fake);
      });
  }
  bool isEnabled() const override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    return Core::get().fakeAudioEnabled;
  }
  int InputAudio(const int16_t* samples, uint32 samplesPerChannel, int sampleRate, int channels) override {
    Core& c = Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    if (!c.fakeAudioEnabled) return kErrInvalidStatus;
    if (!samples || samplesPerChannel == 0 || samplesPerChannel > 48000 || sampleRate < 8000 || sampleRate > 96000 ||
        channels < 1 || channels > 8)
      return kErrInvalidParam;
    // The level is the peak of the block on a 0..100 scale.
    int peak = 0;
    const size_t n = size_t(samplesPerChannel) * size_t(channels);
    // Each sample is widened to int before abs: -32768 becomes 32768, which an int16 cannot hold.
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    // Integer division rounds down: a peak of 16384 gives 50, 32767 gives 99, and only -32768
    // reaches 100. Peaks below 328 give 0.
    c.fakeAudioLevel = peak * 100 / 32768;
    return kOk;
  }
};

// The setters only store values for a later start(), while pause() and resume() act on the
// recording that is running. One recorder writes at most one file at a time, and recording is
// non-null exactly between a successful start() and the next stop().
class ScreenRecorderImpl : public IOVKScreenRecorder {
 public:
  int setFileName(std::string path) override {
    return set("IOVKScreenRecorder::setFileName", Args().s("path", path).str(), !path.empty(),
               [&] { settings.path = path; });
  }
  void setCaptureCursor(bool on) override {
    set("IOVKScreenRecorder::setCaptureCursor", Args()("on", on).str(), true, [&] { cursor = on; });
  }
  void setHardwareEncode(bool on) override {
    set("IOVKScreenRecorder::setHardwareEncode", Args()("on", on).str(), true, [&] { hardware = on; });
  }
  int setFrameRate(int fps) override {
    return set("IOVKScreenRecorder::setFrameRate", Args()("fps", fps).str(),
               fps >= kMinRecordFrameRate && fps <= kMaxRecordFrameRate, [&] { settings.frameRate = fps; });
  }
  int setBitrate(int bps) override {
    return set("IOVKScreenRecorder::setBitrate", Args()("bitrate", bps).str(),
               bps >= kMinRecordBitrate && bps <= kMaxRecordBitrate, [&] { settings.bitrate = bps; });
  }
  int setAudioMode(int mode) override {
    return set("IOVKScreenRecorder::setAudioMode", Args()("mode", mode).str(),
               mode >= kAudioNone && mode <= kAudioOthers, [&] { settings.audioMode = mode; });
  }
  int setSourceWindow(const ScreenWindow& source) override {
    return set("IOVKScreenRecorder::setSourceWindow", Args().s("id", source.id).str(), true,
               [&] { settings.source = source; });
  }
  Result start() override {
    LOCK_AND_LOG("IOVKScreenRecorder::start", "");
    if (settings.path.empty()) return kErrInvalidParam;
    if (recording) return kErrInvalidStatus;
    // Preset to failure, so a start that leaves result untouched is still reported as failed. If
    // no recording comes back, the pointer stays empty and start() may be tried again.
    int result = kErrFailed;
    recording = ScreenRecording::start(settings, result);
    return result;
  }
  Result stop() override {
    LOCK_AND_LOG("IOVKScreenRecorder::stop", "");
    if (!recording) return kErrInvalidStatus;   // nothing was recording
    // The result is fetched before the recording is let go. The pointer is cleared even when
    // stopping failed, so the recorder can start again.
    const int result = recording->stop();
    recording.reset();
    return result;
  }
  void pause() override {
    set("IOVKScreenRecorder::pause", "", true, [this] {
      // Without a recording this does nothing and the caller is not told.
      if (recording) recording->pause();
    });
  }
  void resume() override {
    set("IOVKScreenRecorder::resume", "", true, [this] {
      if (recording) recording->resume();
    });
  }

 private:
  // Shared path of the setters: valid is worked out by the caller, and a refused value returns
  // before apply runs, so the earlier setting stays in force.
  template <class F>
  int set(const char* name, const std::string& args, bool valid, F apply) {
    LOCK_AND_LOG_VOID(name, args);
    if (!valid) return kErrInvalidParam;
    apply();
    return kOk;
  }
  // guarded by Core::mu:
  ScreenRecordSettings settings;   // what the next start records
  bool cursor = true;
  bool hardware = false;
  std::shared_ptr<ScreenRecording> recording;   // while a file is being written
};

}  // namespace

// Takes no lock itself, so the caller must hold Core::mu. The capturer counts as started at once,
// while its listener is told later from the posted task; false means the pointer is not a live
// capturer.
bool startCapturer(FakeVideoCapturer* capturer) {
  auto* cap = static_cast<FakeVideoCapturerImpl*>(capturer);
  if (!liveCapturers().count(cap)) return false;
  cap->started = true;
  Core::get().post(nullptr, [cap] {
    FakeVideoCapturer::Listener* l = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
      // The capturer may have been stopped or destroyed while the task waited; the listener is
      // then not called.
      if (!liveCapturers().count(cap) || !cap->started) return;
      l = cap->listener;
    }
    // A listener that refuses keeps the capturer stopped: its frames are not taken.
    const bool ok = l->onCaptureStarted();
    // The callback ran outside this task's lock and may have led to the capturer's destruction, so
    // it is looked up again before started is written.
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    if (!ok && liveCapturers().count(cap)) cap->started = false;
  });
  return true;
}

// Needs Core::mu held by the caller. Frames are refused as soon as started is cleared, before the
// listener hears of it; a capturer that is not running causes no second notice.
void stopCapturer(FakeVideoCapturer* capturer) {
  auto* cap = static_cast<FakeVideoCapturerImpl*>(capturer);
  if (!liveCapturers().count(cap) || !cap->started) return;
  cap->started = false;
  Core::get().post(nullptr, [cap] {
    FakeVideoCapturer::Listener* l = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
      // Only being live is checked here, so a capturer started again in the meantime still gets
      // this notice.
      if (!liveCapturers().count(cap)) return;
      l = cap->listener;
    }
    l->onCaptureStopped();
  });
}

bool capturerIsLive(FakeVideoCapturer* capturer) {
  // Only the pointer's value is compared, so null or an already destroyed capturer simply gives
  // false.
  return liveCapturers().count(static_cast<FakeVideoCapturerImpl*>(capturer)) > 0;
}

namespace {

// A window the user can pick to share: an application window or dialog on the screen with a
// title of its own, by which the picker names it. Left out are the windows a user never
// arranges himself: a tray icon's window (it lies inside the tray host, outside the window
// manager's care, and has no title), pop-ups, tool tips, splash screens and the floating tool
// windows (toolbars, tips, the float videos), and any window without a title, which would show
// only an internal object name.
bool isShareableWindow(const QWidget* w) {
  // internalWinId() is 0 for a widget that has no native window yet; winId() would create one just
  // by asking.
  if (!w->isVisible() || w->isMinimized() || !w->internalWinId()) return false;
  const Qt::WindowType type = w->windowType();
  if (type != Qt::Window && type != Qt::Dialog) return false;
  if (w->windowFlags().testFlag(Qt::BypassWindowManagerHint)) return false;
  return !w->windowTitle().trimmed().isEmpty();
}

}  // namespace

// Replaces the contents of out: screens first, then windows if asked for. The list has at least
// one screen on return.
void listShareSources(std::vector<ScreenWindow>& out, bool withWindows) {
  out.clear();
  const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (gui) {
    const std::vector<QRect> screens = shareScreens();
    for (size_t i = 0; i < screens.size(); ++i) {
      ScreenWindow sw;
      // The id counts from 0 and the shown name from 1: the first screen is "0", "Desktop 1".
      sw.id = std::to_string(i);
      sw.handle = sw.id;
      sw.name = "Desktop " + std::to_string(i + 1);
      sw.ext.screenWidth = screens[i].width();
      sw.ext.screenHeight = screens[i].height();
      sw.type = 1;
      out.push_back(sw);
    }
  }
  if (out.empty()) {
    // Without a display the simulated computer still has one screen.
    ScreenWindow sw;
    sw.id = "0";
    sw.handle = "0";
    sw.name = "Desktop 1";
    sw.ext.screenWidth = 1920;
    sw.ext.screenHeight = 1080;
    sw.type = 1;
    out.push_back(sw);
  }
  // Screens need only a QGuiApplication, but topLevelWidgets() belongs to widget applications,
  // hence the second, narrower test.
  if (!withWindows || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!isShareableWindow(w)) continue;
    ScreenWindow sw;
    // The native window id in decimal. Screen ids are small decimal numbers as well, so type (1
    // screen, 2 window) tells the two kinds apart.
    sw.id = std::to_string(quintptr(w->internalWinId()));
    sw.handle = sw.id;
    sw.name = w->windowTitle().toStdString();
    sw.ext.screenWidth = w->width();
    sw.ext.screenHeight = w->height();
    sw.type = 2;
    out.push_back(sw);
  }
}

}  // namespace sim

using sim::Args;
using sim::Core;

// The listener is required because the start and stop tasks call it without a null test. The new
// capturer is stopped and takes no frames until startCapturer; the caller gives it back through
// Destroy.
FakeVideoCapturer* FakeVideoCapturer::Create(Listener* listener, FourCC format, bool isScreen) {
  LOCK_AND_LOG_VOID("FakeVideoCapturer::Create", Args()("format", format)("isScreen", isScreen).str());
  if (!listener) return nullptr;
  if (format != kFourCC_I420 && format != kFourCC_H264 && format != kFourCC_H265) return nullptr;
  auto* cap = new sim::FakeVideoCapturerImpl(listener, format);
  sim::liveCapturers().insert(cap);
  return cap;
}

void FakeVideoCapturer::Destroy(FakeVideoCapturer* capturer) {
  LOCK_AND_LOG_VOID("FakeVideoCapturer::Destroy", "");
  auto* cap = static_cast<sim::FakeVideoCapturerImpl*>(capturer);
  // Erasing doubles as the test for a live capturer: a second Destroy of the same pointer returns
  // before anything is read through it, and tasks still queued will no longer find it.
  if (!cap || !sim::liveCapturers().erase(cap)) return;
  // A camera fed by this capturer ends with it.
  for (auto& r : c.rooms) {
    sim::RoomImpl* room = r.second;
    for (auto it = room->video.published.begin(); it != room->video.published.end();) {
      if (it->second.capturer != capturer) {
        ++it;
        continue;
      }
      // Copied before the erase, which destroys the key it refers to; the notice below carries its
      // own copy. erase() returns the next entry, so the loop goes on without a stale iterator.
      const DeviceId did = it->first;
      it = room->video.published.erase(it);
      room->notifyVideo([did](IMVideo::IListener* l) {
        l->onCameraStatusNotify(cs_closed, did);
        l->onUnpublishLocalResult(kOk, did);
      });
    }
  }
  // Done before the delete, while the pointer still refers to an existing object.
  sim::rtspForgetCapturer(capturer);
  delete cap;
}

FakeAudioCapturer* FakeAudioCapturer::Instance() {
  // Made on first use and never deleted, so the pointer stays valid until the process ends.
  static sim::FakeAudioCapturerImpl* instance = new sim::FakeAudioCapturerImpl();
  return instance;
}

IOVKScreenRecorder* IOVKScreenRecorder::create() {
  LOCK_AND_LOG_VOID("IOVKScreenRecorder::create", "");
  return new sim::ScreenRecorderImpl();
}

void IOVKScreenRecorder::destroy(IOVKScreenRecorder* recorder) {
  LOCK_AND_LOG_VOID("IOVKScreenRecorder::destroy", "");
  delete static_cast<sim::ScreenRecorderImpl*>(recorder);
}

int IOVKScreenRecorder::getScreenWindows(std::vector<ScreenWindow>& out) {
  LOCK_AND_LOG_VOID("IOVKScreenRecorder::getScreenWindows", "");
  // Screens only, without the program's windows.
  sim::listShareSources(out, false);
  return kOk;
}

}  // namespace ovk
}  // namespace vexo
