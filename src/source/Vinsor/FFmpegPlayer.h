#pragma once
// The player's source side over libavformat and libavcodec: it opens a local file or a
// network stream (RTSP, RTMP, RTP/SDP, UDP, HTTP(S) live playlists) with options chosen by the
// address, watches blocking FFmpeg calls of live sources through an interrupt callback, picks
// one audio and one video stream, decides per stream whether it is handed on compressed or
// decoded, reads packets into the two stream queues, reconnects live sources, seeks, loops,
// and hands what is due to the controller's outputs at the pace of the media (the timed
// delivery, FFmpegPlayerDelivery.cpp).
//
// Locks: player_lock_ (recursive) guards ic_, the options and the bitstream filter. It sits
// below the controller's lock (see CJvk2Player.h): the controller's stop, pause and seek take
// theirs first; nothing here takes the controller's lock while holding player_lock_. The open
// therefore runs in two steps: the blocking FFmpeg calls under player_lock_ alone, then the
// set-up of streams and decoders under the controller's lock and player_lock_, in that order.
// A reconnection found while reading is scheduled and run by the reader after read_data
// returns. Every blocking FFmpeg call of every source is watched by the interrupt callback:
// a stop (a new play generation) ends it at once, an open ends after kOpenTimeoutMs and a read
// or seek once kReadTimeoutMs passed without data arriving (a source that keeps delivering is
// never given up, however long one read takes). Plain http and https downloads are read by our
// own HTTP reader (http_source.h), which knows whether its answer ended whole.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "CJvk2Player.h"
#include "FFStream.h"
#include "http_source.h"
#include "rtc_base/critical_section.h"

class FFmpegPlayer : public CJvk2Player {
 public:
  explicit FFmpegPlayer(const std::string& name);
  // Ends the threads (uninit) before the source side goes, then frees what it holds.
  ~FFmpegPlayer() override;

  // ---- hooks of the controller
  std::string statsText() override;
  bool read_init(bool async) override;
  void open_result() override;
  bool open_succ() override;
  void read_clrs() override;
  void read_paus() override;
  bool read_data() override;
  bool seek_time(int64_t ms) override;
  int read_interval() override;
  bool is_realtime() override { return realtime_.load(); }
  bool deliver_due() override;
  bool loop_again() override;
  bool is_read_eof() override { return read_eof_.load(); }
  bool is_sink_empty() override;
  std::string resultText(int32_t code) override;

  // The blocking-call watch: 1 makes the blocked FFmpeg call give up (and sets the result
  // code that says why), 0 lets it go on.
  int avinterrupt_fun();

  // The length a stream of unknown length, or a live one, is given (2^28 - 1 ms).
  static constexpr int64_t kUnknownDuration = 268435455;
  // Fills the playing information's audio or video fields from a stream; gives the stream's
  // milliseconds per time-base tick. Shared with the probe.
  static double fillPlayingInfo(_PlayingInfo& info, const AVStream* stream, bool audio);
  // Where a source's media time 0 lies, in AV_TIME_BASE units: the container's start (the
  // earliest start of its streams), else the earliest start of the chosen streams (either may
  // be null), else 0. Every stream's times count from it, so that streams keep their distance.
  static int64_t mediaStartUs(const AVFormatContext* ic, const AVStream* audio, const AVStream* video);
  // The length of a source in ms, from its media start to the latest end of the chosen streams;
  // the container's length when a chosen stream's is not known; kUnknownDuration when neither is
  // known, and for a live source. Shared with the probe.
  static int64_t playingDuration(const AVFormatContext* ic, const AVStream* audio, const AVStream* video,
                                 bool realtime);
  // The player's VideoCodec for an FFmpeg codec id; false (and kVp8, logged) for others.
  static bool videoCodecOf(int codec_id, int32_t* codec);
  // The player's AudioCodec for an FFmpeg codec id; false (and kPcm, logged) for others.
  static bool audioCodecOf(int codec_id, int32_t* codec);
  // The open options of a live source by its address: the time-out (timeout_ms, given in
  // microseconds) under the name its protocol reads, RTSP's transports, and the low-delay
  // options while *nodelay holds (an RTMP source turns it off first).
  static void setLiveOpenOptions(const std::string& name, int32_t timeout_ms, bool* nodelay, AVDictionary** options);
  // Opens name into *ic with the options and the protocol whitelist of its address; an https
  // address is never retried over plain http. An http(s) download is read by our own reader
  // when http is given: it goes there, to be freed after *ic is closed, and progress is called
  // for every piece of data that arrives. avformat_open_input's result (on a failure *ic is
  // freed, as avformat_open_input does).
  static int openSource(AVFormatContext** ic, const std::string& name, AVDictionary** options,
                        std::unique_ptr<HttpSource>* http = nullptr, std::function<void()> progress = nullptr);

  // Upper bounds of the idle wait: live sources poll often, files wait for their next frame.
  static constexpr int32_t kLiveIntervalMs = 30;
  static constexpr int32_t kFileIntervalMs = 500;
  static constexpr int32_t kOpenTimeoutMs = 16000;
  static constexpr int32_t kReadTimeoutMs = 5000;
  // A play position that moves by more than this in one step, or a packet this much later
  // than the one before it, is counted as a jump.
  static constexpr int64_t kJumpMs = 500;
  // Loops and reconnections asked for with -1.
  static constexpr int32_t kManyTimes = 2048;
  // A decoded picture larger than 3840 x 2160 is refused by the copy.
  static constexpr uint32_t kMaxPictureBytes = 12441600;
  // Pictures beyond 3840 x 2160 are refused: a header may claim any size, and decoding or
  // even probing such a picture costs gigabytes. The probe's decoders refuse them too.
  static constexpr int64_t kMaxPicturePixels = kMaxDecodedPixels;
  static constexpr int32_t kResultPictureRefused = 1004;
  // avformat_find_stream_info with decoders that refuse pictures beyond kMaxPicturePixels, also
  // for the streams a source makes only as it is read: the packets read to make them go into
  // early (dropped when it is null). A negative FFmpeg error when the probe fails.
  static int findStreamInfo(AVFormatContext* ic, std::deque<AVPacket*>* early = nullptr);
  // Packets read at most, to find the video stream of a source that makes its streams as it is read.
  static constexpr int kMaxEarlyPackets = 64;
  // A video stream whose picture is beyond kMaxPicturePixels, or of unknown size in a file.
  static bool pictureRefused(const AVCodecParameters* par, bool realtime);
  // A local name that is no regular file (a pipe, a device): its open could wait forever.
  static constexpr int32_t kResultNotRegularFile = 1008;
  // A live stream whose server ended it (its connection closed): "Connection reset by peer".
  static constexpr int32_t kResultStreamBrokenOff = AVERROR(ECONNRESET);
  // A source whose data ended before the length it announced (a download cut short):
  // "Input/output error", as FFmpeg's own HTTP reader reports a premature end.
  static constexpr int32_t kResultInputCutShort = AVERROR(EIO);
  // A container's stated length (FLV, Matroska) is the end of its last frame in whole
  // milliseconds: the media delivered may end this much short of it and still be whole, in
  // microseconds. A packet without a length of its own counts one frame's interval.
  static constexpr int64_t kStatedLengthRoundingUs = 1000;
  // Bytes read on at most, past the end of the media, to find the end of a download's framing.
  static constexpr int64_t kFramingEndReadBytes = 1 << 20;

  // ---- exposed for tests of the frame checks
  // Packs a decoded I420 frame into frame_buf_ plane by plane (odd sizes keep their last
  // column and row); false for a frame without planes or larger than kMaxPictureBytes.
  bool copy_i420(const AVFrame* frame);
  // The packed size of a picture: luma plus two chroma planes of the rounded-up half size.
  static uint32_t i420Bytes(uint32_t width, uint32_t height);
  const uint8_t* frame_buf() const { return frame_buf_; }
  // For RTSP H.264: cuts broken NAL units out of the frame (in data, which must be the
  // player's own copy); false when nothing intact is left.
  bool check_nals(uint8_t* data, uint32_t* length, const AVPacket* packet);
  void set_rtsp_h264(bool on) { rtsp_h264_ = on; }
  // Puts the parameter sets of the source's video (kept from its H.264 extradata until the
  // source is cleared) in front of an IDR packet that lacks them; the frame then lies in
  // frame_buf_. Nothing is put when the source has none.
  void prepend_parameter_sets(const uint8_t** data, uint32_t* length);
  // Called on a stream's decode thread with each converted frame before it is queued (video
  // true for pictures), with no lock held: tests hold or slow the decoding with it. Empty
  // for none.
  using ConvertedHook = std::function<void(bool video, const FrameHolder& frame)>;
  void set_converted_hook(ConvertedHook hook);

 private:
  bool queues_full() const;
  // A stream holds something to hand on: a converted frame, or a packet of one not decoded.
  bool media_ready() const;
  int open_input();
  // The blocking part of the open (caller holds player_lock_ only): the source's streams are
  // probed. 0, or the error stored as result code.
  int probe_streams();
  int reconnect();
  // The open options of the source's address; a live source turns *async on.
  void set_open_options(bool* async);
  void select_streams(int* audio_index, int* video_index);
  void open_video_stream(int index, std::string* description);
  void open_audio_stream(int index, std::string* description);
  void choose_decoding();
  void setup_h264_filter(const AVStream* stream);
  // The reader's end of the source: reconnect a live one, or end the reading.
  void read_failed(int error);
  // The result code of the source's end of data: 0, or an error for a stream without an end.
  int32_t end_code();
  // 0 while what the source's input delivered is whole; else the error that cut it: the
  // input's own error, or kResultInputCutShort for a network source that ended before the
  // length its server announced or, without one, before what its media promised.
  int32_t input_loss();
  enum class MediaPromise { kNone, kMet, kShort };
  // Whether the media of a source that reached the end of its input promised more than
  // arrived (an index placing data beyond that end, or a stated length beyond the end of what
  // was delivered), got it all, or promised nothing (caller holds player_lock_).
  MediaPromise media_promise() const;
  // Keeps the end (time plus length) of the latest packet the demuxer delivered.
  void note_media_end(const AVPacket* packet);
  // Puts a packet read for that place of the stream.
  void put_packet(FFStream& stream, AVPacket* packet, bool video, uint32_t place);
  // Frees the packets the open read ahead (caller holds player_lock_).
  void freeEarlyPackets();
  std::string prefix() const;

  // ---- timed delivery (FFmpegPlayerDelivery.cpp)
  void start_clock();
  // A seek or a stop since the running delivery step began.
  bool moved_in_step() const { return moves_ != step_moves_; }
  int32_t deliver_audio(int64_t position, int64_t* next);
  // Notes a unit handed on (time and length in ms) for delivered_end_ms_; its length rounded
  // for the controller.
  uint32_t note_delivered(int64_t time_ms, double length_ms);
  int32_t deliver_video(int64_t position, int64_t* next);
  int32_t deliver_video_decoded(int64_t position, int64_t* next);
  int32_t deliver_video_compressed(int64_t position, int64_t* next);
  int64_t next_wait(int64_t position, int64_t audio_next, int64_t video_next);
  void save_h264_extradata();
  bool ensure_frame_buf(uint32_t size);

  rtc::CriticalSection player_lock_;
  AVFormatContext* ic_ = nullptr;          // guarded by player_lock_
  // guarded by player_lock_: the reader of an http(s) download, under ic_ (freed after it).
  std::unique_ptr<HttpSource> http_;
  std::deque<AVPacket*> early_packets_;     // guarded by player_lock_; read by the open, owned
  std::string source_name_;                 // guarded by player_lock_; the address being opened
  // guarded by player_lock_: the latest end of the media delivered since the open or the
  // last seek, in AV_TIME_BASE units; AV_NOPTS_VALUE before the first packet.
  int64_t media_end_us_ = AV_NOPTS_VALUE;
  // The controller's play generation the source was opened for.
  std::atomic<uint32_t> source_generation_{0};
  AVDictionary* format_options_ = nullptr;  // guarded by player_lock_
  AVBSFContext* h264_filter_ = nullptr;     // guarded by player_lock_
  bool pmts_added_ = false;
  std::atomic<bool> read_eof_{false};
  std::atomic<bool> realtime_{false};
  FFStream audio_stream_;
  FFStream video_stream_;

  // The media start of the open source (mediaStartUs).
  int64_t start_us_ = 0;
  // The play clock; read and written under the controller's lock.
  int64_t seek_base_ms_ = 0;
  int64_t clock_start_ms_ = 0;
  std::atomic<int64_t> next_wait_ms_{0};
  int64_t last_deliver_ms_ = 0;
  // Seeks and clears so far, and their count when the running delivery step began: a receiver
  // may seek or stop from inside its callback, which ends the step's handing on. (A failed open
  // clears without the controller's lock.)
  std::atomic<uint32_t> moves_{0};
  uint32_t step_moves_ = 0;
  // Where the media handed on since the clock was last set ends (a unit's time plus its
  // length), ms: the position never runs ahead of it, however far behind the delivery falls.
  int64_t delivered_end_ms_ = 0;

  bool first_packet_read_ = true;
  std::string sps_pps_;
  uint32_t frame_buf_size_ = 0;
  uint8_t* frame_buf_ = nullptr;
  bool key_seen_ = false;
  int64_t last_video_pts_ = 0;
  std::atomic<int64_t> open_start_ms_{0};
  std::atomic<int64_t> last_data_ms_{0};
  // guarded by player_lock_: the input's position when the interrupt callback last looked.
  int64_t last_input_pos_ = -1;
  bool rtsp_h264_ = false;
  std::atomic<int32_t> interval_ms_{kFileIntervalMs};
  int32_t play_loop_ = 1;
  int32_t play_reconnect_ = 0;
  const int32_t open_timeout_ms_ = kOpenTimeoutMs;
  int32_t position_jumps_ = 0;
  std::atomic<int32_t> read_gaps_{0};
  // The source's video codec has no VideoCodec of its own: it is always decoded.
  bool video_unknown_codec_ = false;
};
