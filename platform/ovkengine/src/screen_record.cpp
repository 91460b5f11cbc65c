#include "screen_record.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "room_impl.h"
#include "rtp_media.h"
#include "screen_share.h"

namespace vexo {
namespace ovk {
namespace sim {
namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMinSide = 16;
constexpr int kSampleRate = 48000;
constexpr int kAudioBitrate = 64000;
constexpr float kToneAmplitude = 0.1f;
// Without a display the recorder still records a screen of this size (black).
constexpr int kHeadlessWidth = 1280;
constexpr int kHeadlessHeight = 720;


bool endsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                    [](char a, char b) { return std::tolower(uchar(a)) == std::tolower(uchar(b)); });
}

// The source's native handle: a screen's index, a window's id.
qulonglong handleOf(const ScreenWindow& source, bool& ok) {
  return QString::fromStdString(source.handle.empty() ? source.id : source.handle).toULongLong(&ok);
}

QScreen* screenOf(const ScreenWindow& source) {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return nullptr;
  bool ok = false;
  const qulonglong index = handleOf(source, ok);
  return ok && index < qulonglong(screens.size()) ? screens[int(index)] : QGuiApplication::primaryScreen();
}

// The visible top-level widgets drawn where they are on the screen.
QImage composeWidgets(QScreen* screen) {
  const QRect area = screen->geometry();
  QImage img(area.size(), QImage::Format_RGB32);
  img.fill(Qt::black);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return img;
  QPainter p(&img);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->isMinimized() || !w->geometry().intersects(area)) continue;
    p.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
  }
  return img;
}

// The source's current picture as a screen share takes it; where the platform cannot read the
// screen back (the offscreen one), this program's window, or its windows drawn where they are
// on the screen. A null image without a GUI.
QImage grabSource(const ScreenWindow& source) {
  ScreenWindow named = source;
  if (named.handle.empty()) named.handle = named.id;
  const QImage shot = grabShareSource(named);
  if (!shot.isNull()) return shot;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return QImage();
  bool ok = false;
  const qulonglong handle = handleOf(source, ok);
  if (source.type == 2) {
    QWidget* w = ok ? QWidget::find(WId(handle)) : nullptr;
    return w && w->isVisible() ? w->grab().toImage() : QImage();
  }
  QScreen* screen = screenOf(source);
  return screen ? composeWidgets(screen) : QImage();
}

// Sound: the tones (Hz) of the participants of the joined rooms whom the mode takes in.
std::vector<double> audibleTones(int mode) {
  std::vector<double> tones;
  if (mode == kAudioNone) return tones;
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  for (auto& entry : c.rooms) {
    RoomImpl* room = entry.second;
    if (!room->alive || !room->joined()) continue;
    size_t index = 0;
    for (const SimUser& u : room->server().users) {
      const double hz = participantToneHz(index++);
      if (u.mic != ms_opened) continue;
      if ((mode == kAudioSelf && !u.local) || (mode == kAudioOthers && u.local)) continue;
      tones.push_back(hz);
    }
  }
  return tones;
}

class ScreenRecordingImpl : public ScreenRecording, public std::enable_shared_from_this<ScreenRecordingImpl> {
 public:
  explicit ScreenRecordingImpl(const ScreenRecordSettings& s)
      : settings_(s), audioOnly_(endsWith(s.path, ".mp3")) {}
  ~ScreenRecordingImpl() override {
    stop();
  }

  int open();
  // After a failed open: no half-made file is left to pass for a recording.
  void discard() {
    stop();
    if (created_) std::remove(settings_.path.c_str());
  }
  // Takes the first picture now and the next ones at the frame rate.
  void begin() { tick(); }
  void pause() override;
  void resume() override;
  int stop() override;

 private:
  int64 intervalMs() const { return std::max(1, 1000 / std::max(1, settings_.frameRate)); }
  void scheduleTick();
  bool openVideo(const QImage& first);
  bool openAudio();
  void tick();
  void takeTime();
  bool encodePicture(const QImage& img);
  bool sendPicture(AVFrame* frame);
  bool writeLastPicture();
  bool encodeSoundUntil(int64 ms);
  bool send(AVCodecContext* enc, AVStream* stream, AVFrame* frame);
  void release();

  const ScreenRecordSettings settings_;
  const bool audioOnly_;
  bool withSound_ = false;
  bool stopped_ = false;
  bool paused_ = false;
  bool failed_ = false;
  int width_ = 0;
  int height_ = 0;
  int64 recordedMs_ = 0;     // media time: the clock's time less the pauses
  int64 lastClockMs_ = 0;
  int64 lastPictureMs_ = -1;
  int64 samples_ = 0;
  AVFormatContext* out_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVFrame* sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVPacket* heldPicture_ = nullptr;   // the last picture encoded, written once its length is known
  bool headerWritten_ = false;
  bool created_ = false;   // the file exists because of this recording
};

int ScreenRecordingImpl::open() {
  if (avformat_alloc_output_context2(&out_, nullptr, audioOnly_ ? "mp3" : "mp4", settings_.path.c_str()) < 0 || !out_)
    return kErrFailed;
  withSound_ = audioOnly_ || settings_.audioMode != kAudioNone;
  if (!audioOnly_) {
    QImage first = grabSource(settings_.source);
    if (first.isNull()) {
      first = QImage(kHeadlessWidth, kHeadlessHeight, QImage::Format_RGB32);
      first.fill(Qt::black);
    }
    if (!openVideo(first)) return kErrFailed;
  }
  if (withSound_ && !openAudio()) return kErrFailed;
  packet_ = av_packet_alloc();
  heldPicture_ = av_packet_alloc();
  if (!packet_ || !heldPicture_ || avio_open(&out_->pb, settings_.path.c_str(), AVIO_FLAG_WRITE) < 0)
    return kErrFailed;
  created_ = true;
  if (avformat_write_header(out_, nullptr) < 0) return kErrFailed;
  headerWritten_ = true;
  lastClockMs_ = Core::get().simNow;
  return kOk;
}

bool ScreenRecordingImpl::openVideo(const QImage& first) {
  double scale = first.width() > kMaxWidth ? double(kMaxWidth) / first.width() : 1.0;
  width_ = std::max(kMinSide, int(first.width() * scale)) & ~1;
  height_ = std::max(kMinSide, int(first.height() * scale)) & ~1;
  video_ = openH264Encoder(width_, height_, settings_.frameRate, settings_.bitrate,
                           (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0, false);
  if (!video_) return false;
  videoStream_ = avformat_new_stream(out_, nullptr);
  if (!videoStream_ || avcodec_parameters_from_context(videoStream_->codecpar, video_) < 0) return false;
  videoStream_->time_base = video_->time_base;
  picture_ = allocPicture(width_, height_);
  return picture_ != nullptr;
}

bool ScreenRecordingImpl::openAudio() {
  const AVCodec* codec = audioOnly_ ? avcodec_find_encoder_by_name("libmp3lame") : avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec && audioOnly_) codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (!codec || !(audio_ = avcodec_alloc_context3(codec))) return false;
  audio_->sample_rate = kSampleRate;
  audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&audio_->ch_layout, 1);
  audio_->bit_rate = kAudioBitrate;
  audio_->time_base = AVRational{1, kSampleRate};
  if (out_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(audio_, codec, nullptr) < 0 || audio_->frame_size <= 0) return false;
  audioStream_ = avformat_new_stream(out_, nullptr);
  if (!audioStream_ || avcodec_parameters_from_context(audioStream_->codecpar, audio_) < 0) return false;
  audioStream_->time_base = audio_->time_base;
  sound_ = allocSound(audio_);
  return sound_ != nullptr;
}

void ScreenRecordingImpl::scheduleTick() {
  std::weak_ptr<ScreenRecordingImpl> weak = shared_from_this();
  Core::get().scheduleIn(intervalMs(), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

// The time since the last look counts unless the recording is paused.
void ScreenRecordingImpl::takeTime() {
  const int64 now = Core::get().simNow;
  if (!paused_) recordedMs_ += std::max<int64>(0, now - lastClockMs_);
  lastClockMs_ = now;
}

void ScreenRecordingImpl::tick() {
  if (stopped_ || failed_) return;
  takeTime();
  if (!paused_) {
    bool good = true;
    if (video_ && recordedMs_ > lastPictureMs_) {
      QImage img = grabSource(settings_.source);
      if (img.isNull()) {
        img = QImage(width_, height_, QImage::Format_RGB32);
        img.fill(Qt::black);
      }
      good = encodePicture(img);
    }
    if (good && audio_) good = encodeSoundUntil(recordedMs_);
    failed_ = !good;
  }
  if (!failed_) scheduleTick();
}

void ScreenRecordingImpl::pause() {
  takeTime();
  paused_ = true;
}

void ScreenRecordingImpl::resume() {
  takeTime();
  paused_ = false;
}

bool ScreenRecordingImpl::encodePicture(const QImage& img) {
  QImage frame = img.size() == QSize(width_, height_) ? img : img.scaled(width_, height_, Qt::IgnoreAspectRatio,
                                                                         Qt::SmoothTransformation);
  frame = frame.convertToFormat(QImage::Format_RGB32);
  std::vector<uint8> i420;
  std::vector<uint32> argb(size_t(width_) * height_);
  for (int y = 0; y < height_; ++y)
    std::memcpy(argb.data() + size_t(y) * width_, frame.constScanLine(y), size_t(width_) * 4);
  argbToI420(argb.data(), width_, height_, i420);
  if (!fillPicture(picture_, i420.data(), width_, height_)) return false;
  picture_->pts = recordedMs_;
  lastPictureMs_ = recordedMs_;
  return sendPicture(picture_);
}

// x264 gives its packets no length, and an MP4 track ends where its last packet starts: the last
// picture would never show, and the video would end before the recording. So each picture is
// written once the next one tells how long it shows, and the last one at the stop.
bool ScreenRecordingImpl::sendPicture(AVFrame* frame) {
  return encodeFrame(video_, frame, packet_, [this](AVPacket* p) {
    bool good = true;
    if (heldPicture_->data) {
      heldPicture_->duration = p->pts - heldPicture_->pts;
      good = writeEncoded(out_, videoStream_, video_, heldPicture_);
    }
    av_packet_unref(heldPicture_);
    av_packet_move_ref(heldPicture_, p);
    return good;
  });
}

// The last picture shows until the stop (the pauses left out). One taken at the stop itself
// shows for a millisecond: it is what the screen held as the recording ended, and a frame's
// length would carry the video a frame past the recording and its sound.
bool ScreenRecordingImpl::writeLastPicture() {
  if (!heldPicture_->data) return true;
  const int64 shown = recordedMs_ - heldPicture_->pts;
  heldPicture_->duration = shown > 0 ? shown : 1;
  return writeEncoded(out_, videoStream_, video_, heldPicture_);
}

bool ScreenRecordingImpl::encodeSoundUntil(int64 ms) {
  const int64 target = ms * kSampleRate / 1000;
  const int n = audio_->frame_size;
  if (samples_ + n > target) return true;
  const std::vector<double> tones = audibleTones(settings_.audioMode);
  while (samples_ + n <= target) {
    if (av_frame_make_writable(sound_) < 0) return false;
    mixTones(tones, kToneAmplitude, samples_, kSampleRate, n, reinterpret_cast<float*>(sound_->data[0]));
    sound_->pts = samples_;
    samples_ += n;
    if (!send(audio_, audioStream_, sound_)) return false;
  }
  return true;
}

bool ScreenRecordingImpl::send(AVCodecContext* enc, AVStream* stream, AVFrame* frame) {
  return encodeInto(out_, stream, enc, frame, packet_);
}

int ScreenRecordingImpl::stop() {
  if (stopped_) return kErrInvalidStatus;
  stopped_ = true;
  bool good = !failed_ && headerWritten_;
  if (good && !paused_) {
    takeTime();
    if (audio_) good = encodeSoundUntil(recordedMs_);
  }
  if (good && video_) good = sendPicture(nullptr) && writeLastPicture();
  if (good && audio_) good = send(audio_, audioStream_, nullptr);
  if (headerWritten_ && av_write_trailer(out_) < 0) good = false;
  release();
  return good ? kOk : kErrFailed;
}

void ScreenRecordingImpl::release() {
  av_packet_free(&packet_);
  av_packet_free(&heldPicture_);
  av_frame_free(&picture_);
  av_frame_free(&sound_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  if (out_) {
    if (out_->pb) avio_closep(&out_->pb);
    avformat_free_context(out_);
    out_ = nullptr;
  }
}

}  // namespace

std::shared_ptr<ScreenRecording> ScreenRecording::start(const ScreenRecordSettings& settings, int& result) {
  auto rec = std::make_shared<ScreenRecordingImpl>(settings);
  result = settings.path.empty() ? kErrInvalidParam : rec->open();
  if (result != kOk) {
    rec->discard();
    return nullptr;
  }
  rec->begin();
  return rec;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
