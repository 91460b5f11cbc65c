#pragma once
// The source-independent core of a player: the state machine, the worker thread that paces
// delivery, the reader thread that pulls packets, the hand-over of audio and video to the
// caller's receivers with optional re-encoding, and the statistics. Everything that touches
// the source is a hook that the source player implements; the source player in turn calls
// audio_output and video_output.
//
// Locks, always taken in this order and never the other way round:
//  1. lock_ (recursive): state changes of do_play, resume and init, the hooks that pause and
//     stop call (read_paus, read_clrs), a seek (seek_time), the worker's delivery step and its
//     judgement of a play's end, the receiver, function and codec settings and the transcoders.
//  2. the source player's own lock (below lock_: a hook called under lock_ may take it, but
//     nothing that holds it calls back into anything that takes lock_). A reconnection asked
//     for while the source lock is held is therefore only scheduled (schedule_replay) and run
//     by the reader thread once read_data has returned.
//  3. leaf locks: output_lock_ (receiver lists), stats_lock_, config_lock_, wake_lock_ and the
//     stream queues' locks.
// The receivers are called with no leaf lock held: on the worker inside its delivery step
// (under lock_, which is recursive, so a receiver may call back into the player, and seek or
// stop it too: the step then hands on nothing more, and a transcoder it was called from lives to
// the end of that call), and for re-encoded video on the transcoder's threads with no player
// lock at all.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioTimeLine.h"
#include "IJvk2Player.h"
#include "audio/transcoder/audio_transcoder.h"
#include "comm/media_helpers.h"
#include "encoded_frame_transport.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/thread.h"
#include "video_transcoder.h"

class CJvk2Player;

// The audio and video sides each answer getOutputApp for their own receiver; these two bases
// keep the two same-named operations apart.
class AudioDataSide : public IAudioDataListener {
 public:
  const uint8_t* getOutputApp() override { return audioOutputApp(); }

 protected:
  virtual const uint8_t* audioOutputApp() = 0;
};

class VideoDataSide : public IVideoDataListener {
 public:
  const uint8_t* getOutputApp() override { return videoOutputApp(); }

 protected:
  virtual const uint8_t* videoOutputApp() = 0;
};

// Pulls packets on its own thread while the player plays.
class MediaReadThread : public rtc::Runnable {
 public:
  explicit MediaReadThread(CJvk2Player* player);
  // Clears the running flag and joins the thread.
  ~MediaReadThread() override;
  void Run(rtc::Thread* thread) override;

 private:
  CJvk2Player* const player_;
  rtc::Thread thread_;
  std::atomic<bool> running_{true};
};

// Hands the video transcoder's output to the player's video delivery.
class VideoTransSink : public EncodedFrameTransport {
 public:
  explicit VideoTransSink(CJvk2Player* player) : player_(player) {}
  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width, int height,
                     int rotation, uint64_t timestamp, bool key, uint8_t flag) override;

 private:
  CJvk2Player* const player_;
};

class CJvk2Player : public rtc::Runnable,
                    public rtc::RefCountInterface,
                    public IJvk2Player,
                    public AudioDataSide,
                    public VideoDataSide {
 public:
  enum State : int32_t { kNone = 0, kInit = 1, kOpening = 2, kPlaying = 3, kPause = 4 };
  static const char* stateName(int32_t state);

  explicit CJvk2Player(const std::string& name);
  ~CJvk2Player() override;

  // Starts the worker and the reader; true.
  bool init();
  // Ends the threads, stops the play and drops the functions (only while running).
  void uninit();

  // The worker's loop.
  void Run(rtc::Thread* thread) override;

  // ---- IJvk2Player
  std::string getName() override { return name_; }
  bool setConfigParam(const std::string& key, const std::string& value) override;
  std::string getConfigParam(const std::string& key) override;
  bool play(const std::string& file) override;
  bool asyncPlay(const std::string& file, ResultFunc func) override;
  void pause(int media) override;
  void pause() override;
  void resume(int media) override;
  void resume() override;
  bool isMediaPaused(int media) override;
  void stop() override;
  bool isPlaying() override { return state_.load() == kPlaying; }
  bool isPaused() override { return state_.load() == kPause; }
  const _PlayingInfo& getPlayingInfo() override;
  int64_t getCurPosition() override { return position_.load(); }
  bool setCurPosition(int64_t position) override;
  void setResultCb(ResultFunc func) override;
  void setProgressCb(ProgressFunc func) override;
  IAudioDataListener* getAudioDataListener() override { return this; }
  IVideoDataListener* getVideoDataListener() override { return this; }
  const Stats& getStats() override;

  // ---- IAudioDataListener
  bool setOutputCb(const uint8_t* app, IAudioDataListener::AudioFunc func) override;
  bool addOutputCb(const uint8_t* app, IAudioDataListener::AudioFunc func) override;
  bool rmvOutputCb4Audio(const uint8_t* app) override;
  bool setOutputCodec(const vexo::ovk::AudioCodecInst& codec) override;

  // ---- IVideoDataListener
  bool setOutputCb(const uint8_t* app, IVideoDataListener::VideoFunc func) override;
  bool addOutputCb(const uint8_t* app, IVideoDataListener::VideoFunc func) override;
  bool rmvOutputCb4Video(const uint8_t* app) override;
  bool setOutputCodec(int codec) override;
  bool setForceTranscode(bool force) override;

  // ---- output entries of the source player
  // timestamp is the media time in ms; length_ms how long the frame or packet lasts (0 unknown),
  // which tells where the output time line ends.
  // Decoded PCM at sample_rate and channels (or compressed audio) of the source; re-encoded to
  // the output codec when one with a rate is set. The receivers get timestamps in samples at
  // the rate they are told, re-encoded or not.
  void audio_output(uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t sample_rate,
                    uint32_t channels, uint32_t length_ms = 0);
  // One video frame of the source (I420 when the source video codec is i420); re-encoded when
  // the output codec differs and transcoding is on.
  void video_output(uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t width, uint32_t height,
                    int unused_rotation, bool key, int unused_flag, uint32_t length_ms = 0);
  // The video transcoder's output, on the transcoder's threads.
  void video_delivery(uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t width, uint32_t height,
                      int rotation, bool key, uint8_t flag);

  // The audio format the source player decodes to.
  vexo::ovk::AudioCodecInst audioOutputCodec() const;
  int32_t state() const { return state_.load(); }
  int32_t resultCode() const { return result_code_.load(); }
  // Times the reader ran a scheduled replay (a reconnection).
  int32_t replayCount() const { return replays_run_.load(); }
  // A replay was asked for and the reader has not taken it up yet.
  bool replayPending() const { return replay_pending_.load(); }

  // ---- the source player's hooks
  virtual std::string statsText();
  // Starts opening the current file; true when it opened (sync) or was started (async).
  virtual bool read_init(bool async) = 0;
  // Finishes an asynchronous open on the worker thread and reports it.
  virtual void open_result() = 0;
  // The source is open: starts playing; true.
  virtual bool open_succ();
  // Closes the source and empties its queues.
  virtual void read_clrs() = 0;
  // Playing paused.
  virtual void read_paus() = 0;
  // Reads one packet; true when the reader should go on at once.
  virtual bool read_data() = 0;
  virtual bool seek_time(int64_t ms) = 0;
  // The idle wait of the worker and the reader, in ms.
  virtual int read_interval() = 0;
  virtual bool is_realtime() = 0;
  // Hands every due frame to the output entries; true when something was delivered.
  virtual bool deliver_due() = 0;
  // At the end of the source: plays it once more when looping is configured.
  virtual bool loop_again() = 0;
  virtual bool is_read_eof() = 0;
  virtual bool is_sink_empty() = 0;
  // The text of a result code for the result function.
  virtual std::string resultText(int32_t code) { return "error " + std::to_string(code); }

  // The worker's and the reader's idle waits: at most ms, cut short by wake (a play that
  // starts, opens or resumes, or the threads' end), so that no state change waits for a
  // sleep to run out.
  void idle_wait(int ms);
  void wake();

  // Waits used by the worker and the reader.
  static constexpr int kIdleStateWaitMs = 100;
  static constexpr int kEofSettleMs = 30;
  static constexpr int kEndReportWaitMs = 120;
  static constexpr int64_t kSlowStepMs = 300;
  static constexpr int64_t kStatsEveryMs = 5000;
  // The highest bit rate a re-encoding is given (that of a 4K picture).
  static constexpr int64_t kMaxReencodeBps = 20000000;

 protected:
  // The play core shared by play, asyncPlay and a replay.
  bool do_play(const std::string& file, bool async);
  // setCurPosition; a loop's seek back keeps the sound the audio encoder holds, which its
  // next pass follows on from, while any other seek drops it with the rest of the old place.
  bool seek_to(int64_t ms, bool keep_held_sound);
  // Asks the reader thread to open the current file again once the running read_data has
  // returned (and so released the source's lock). Dropped when the play is stopped or
  // replaced before the reader gets to it.
  void schedule_replay();
  // The reader's side of schedule_replay.
  void run_scheduled_replay();
  friend class MediaReadThread;

  const uint8_t* audioOutputApp() override;
  const uint8_t* videoOutputApp() override;

  // Log line head of the play core: "<this>: do_play <state>".
  std::string playPrefix() const;

  // Accessors for the source player.
  void set_state(int32_t state) { state_.store(state); }
  void set_result_code(int32_t code) { result_code_.store(code); }
  std::string file() const;
  void set_open_pending(bool on) { open_pending_.store(on); }
  bool open_pending() const { return open_pending_.load(); }
  int32_t reconnect_count() const { return reconnect_count_.load(); }
  // Changes with every stop, play and end of the threads: a blocked source call that began
  // under another generation gives up.
  uint32_t play_generation() const { return play_generation_.load(); }
  void add_reconnect() { reconnect_count_.fetch_add(1); }
  int64_t play_start_ms() const { return play_start_ms_.load(); }
  void set_position(int64_t ms) { position_.store(ms); }
  _PlayingInfo& info() { return info_; }
  void reset_media_stats();
  // Restarts the rate windows of both media (10 ms back from now), keeping their counts.
  void restart_rate_windows();
  void add_audio_bytes_read(uint64_t n) { audio_bytes_read_.fetch_add(n); }
  void add_video_bytes_read(uint64_t n) { video_bytes_read_.fetch_add(n); }
  uint64_t video_bytes_read() const { return video_bytes_read_.load(); }
  // Moves the output time line's base to the end of what was handed out (the later of where
  // the last audio and the last video end: their time plus their length, in ms), so that a
  // following play, or the next pass of a loop, goes on from there instead of going back or
  // repeating the last frame's time; the base never moves back. With held_sound the sound the
  // audio encoder still holds counts too: a loop's next pass follows it in the same encoder,
  // while a play's end drops it. Returns the new base (ms).
  uint32_t continue_time_line(bool held_sound = false);
  uint32_t timestamp_base() const { return timestamp_base_ms_.load(); }
  vexo::ovk::VideoCodec outputVideoCodec() const;
  void set_source_audio_codec(int32_t codec) { source_audio_codec_.store(codec); }
  void set_source_video_codec(int32_t codec) { source_video_codec_.store(codec); }
  int32_t source_audio_codec() const { return source_audio_codec_.load(); }
  int32_t source_video_codec() const { return source_video_codec_.load(); }
  // The bit rate of the source's video (bit/s, 0 unknown): a re-encoding gets at least it,
  // so that the encoder's rate control has no reason to skip pictures of a file.
  void set_source_video_bitrate(int64_t bps) { source_video_bitrate_.store(bps); }
  bool video_transcode() const { return video_transcode_.load(); }
  void set_video_transcode(bool on) { video_transcode_.store(on); }
  bool audio_reencode() const { return audio_reencode_; }
  bool nodelay() const { return nodelay_.load(); }
  void set_nodelay(bool on) { nodelay_.store(on); }
  bool dump_format() const { return dump_format_; }
  bool no_audio() const { return no_audio_; }
  bool no_video() const { return no_video_; }
  // Calls the asynchronous-play result function once (then drops it), else the result
  // function for a failure; with no lock held.
  void report_open_result(int32_t code, const std::string& text);
  bool has_async_result_func() const;
  bool has_result_func() const;
  // The progress function, when set.
  void report_progress(int32_t position);
  const rtc::CriticalSection& lock() const { return lock_; }

 private:
  template <class F>
  struct Receiver {
    const uint8_t* app;
    F func;
  };
  template <class F>
  struct ReceiverSide {
    Receiver<F> main{nullptr, nullptr};
    std::vector<Receiver<F>> added;
  };
  // Immutable snapshots, replaced whole on every change, so that a delivery takes one
  // reference under output_lock_ and calls the receivers with no lock held.
  struct Receivers {
    ReceiverSide<IAudioDataListener::AudioFunc> audio;
    ReceiverSide<IVideoDataListener::VideoFunc> video;
  };
  enum class SideChange { kSetMain, kAdd, kRemove };

  void worker_step(int64_t* last_step_ms, int64_t* last_stats_ms);
  // Reports the end of the play of that generation and returns to init.
  void finish_play(uint32_t generation);
  // timestamp is the packet's place on the output time line in samples at rate, ms the same
  // in ms.
  void audio_delivery(uint32_t timestamp, uint32_t ms, const uint8_t* data, uint32_t length, uint32_t rate,
                      uint32_t channels);
  // A packet of the audio transcoder, stamped by the sound it was made of (caller holds lock_).
  // from: the encoder that made it; a packet of an encoder dropped meanwhile (a seek or a stop by
  // a receiver inside the encoder's call) is not handed on.
  void reencoded_audio(const vexo::AudioTranscoder* from, const uint8_t* data, uint16_t length, uint32_t rtp_ts,
                       uint32_t rate, uint32_t channels);
  void update_stats(bool audio, int64_t timestamp, uint32_t length, bool key);
  std::shared_ptr<const Receivers> receivers() const;
  // Logs the change and replaces the snapshot with one that has it; true.
  template <class F>
  bool change_side(ReceiverSide<F> Receivers::*side, SideChange change, const char* method, const char* kind,
                   const uint8_t* app, F func);
  void ensure_audio_transcoder();
  void ensure_video_transcoder();

  std::mutex wake_lock_;
  std::condition_variable wake_cv_;
  uint64_t wake_count_ = 0;  // guarded by wake_lock_

  static std::atomic<int32_t> next_index_;
  static std::atomic<int32_t> live_players_;

  const int32_t index_;
  const std::string name_;
  rtc::CriticalSection lock_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<MediaReadThread> reader_;
  std::atomic<bool> running_{false};
  std::atomic<int32_t> state_{kNone};
  std::atomic<bool> audio_paused_{false};
  std::atomic<bool> video_paused_{false};

  // Switches read by the source player.
  std::atomic<bool> nodelay_{true};
  bool dump_format_ = true;
  bool no_audio_ = false;
  bool no_video_ = false;
  bool audio_reencode_ = true;

  mutable std::mutex config_lock_;
  std::map<std::string, std::string> config_;  // guarded by config_lock_

  std::atomic<int64_t> play_start_ms_{0};
  std::atomic<int32_t> result_code_{0};
  ProgressFunc progress_func_;      // guarded by lock_
  ResultFunc async_result_func_;    // guarded by lock_
  ResultFunc result_func_;          // guarded by lock_
  std::atomic<bool> async_{false};
  std::atomic<bool> open_pending_{false};
  // The worker found the play's end and is telling it; set under lock_, cleared by a play.
  std::atomic<bool> ending_{false};
  std::atomic<int32_t> reconnect_count_{0};
  // A stop or a new play changes the generation; a scheduled replay of an older one is dropped.
  std::atomic<uint32_t> play_generation_{0};
  std::atomic<bool> replay_pending_{false};
  std::atomic<uint32_t> replay_generation_{0};
  std::atomic<int32_t> replays_run_{0};

  std::atomic<int64_t> source_video_bitrate_{0};
  // The output time line, in ms: every play's timestamps are its media times plus the base,
  // which a clear and a loop move to where the play ended. Video timestamps are ms; audio is
  // stamped in samples at its rate, placed by audio_line_, so that the two media stay together
  // after any number of plays, seeks and loops. Where the last audio and video handed on end
  // (their time plus their length), in ms on that line.
  std::atomic<uint32_t> timestamp_base_ms_{0};
  std::atomic<uint32_t> audio_end_ms_{0};
  std::atomic<uint32_t> video_end_ms_{0};
  // Where the sound handed to the audio encoder ends (ahead of audio_end_ms_ by what the
  // encoder still holds, less than a packet).
  std::atomic<uint32_t> audio_fed_end_ms_{0};

  mutable std::mutex output_lock_;
  std::shared_ptr<const Receivers> receivers_;  // guarded by output_lock_

  mutable std::mutex stats_lock_;
  Stats stats_;                      // guarded by stats_lock_
  // What getStats hands out: written under stats_lock_, read by the caller after it.
  Stats stats_copy_;
  vexo::StreamStats audio_stats_;    // guarded by stats_lock_
  vexo::StreamStats video_stats_;    // guarded by stats_lock_
  // The video as handed out (re-encoded video has key frames of its own): its key-frame times.
  vexo::StreamStats delivered_video_;  // guarded by stats_lock_
  std::atomic<uint64_t> audio_bytes_read_{0};
  std::atomic<uint64_t> video_bytes_read_{0};
  std::atomic<uint64_t> audio_bytes_total_{0};
  std::atomic<uint64_t> video_bytes_total_{0};

  std::string file_;  // guarded by lock_
  _PlayingInfo info_;  // guarded by lock_ (the open fills it, the worker and the owner read it)
  _PlayingInfo info_copy_;  // what getPlayingInfo hands out, guarded by lock_
  std::atomic<int64_t> position_{0};

  vexo::ovk::AudioCodecInst audio_out_codec_;  // guarded by lock_
  std::atomic<int32_t> video_out_codec_{vexo::ovk::kH264};
  std::atomic<bool> force_transcode_{false};
  std::atomic<bool> video_transcode_{false};
  std::atomic<bool> first_audio_{false};
  std::atomic<int32_t> source_audio_codec_{vexo::ovk::kPcm};
  std::atomic<int32_t> source_video_codec_{vexo::ovk::kH264};

  // The transcoders and the sink: a running call holds a reference of its own, so that a
  // receiver inside it may seek or stop, which drops them.
  std::shared_ptr<vexo::AudioTranscoder> audio_transcoder_;  // guarded by lock_
  // The sound handed on this play, in samples at its rate; the transcoder's packets are placed
  // by the samples before them, which their RTP timestamps count from the first packet's.
  AudioTimeLine audio_line_;                                  // guarded by lock_
  bool first_rtp_seen_ = false;                               // guarded by lock_
  uint32_t last_rtp_ts_ = 0;                                  // guarded by lock_
  uint64_t rtp_position_ = 0;                                 // guarded by lock_
  std::shared_ptr<vexo::VideoTranscoder> video_transcoder_;  // guarded by lock_
  std::shared_ptr<VideoTransSink> video_sink_;               // guarded by lock_
};
