#pragma once
// Shared code of the player's tests: a stand-in source player that feeds known packets
// through the controller's hooks (open, read, reconnect, seek, end), a reference-counted
// handle for it, waits on conditions the player's threads bring about, and media made and
// judged by Debian's ffmpeg and ffprobe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "CJvk2Player.h"
#include "rtc_base/ref_count.h"
#include "test_util.h"

namespace vinsortest {

// One packet of the stand-in source.
struct FakePacket {
  bool video = false;
  uint32_t ts = 0;  // ms
  std::vector<uint8_t> data;
  bool key = false;
};

// What the stand-in source holds and how it behaves.
struct FakeScript {
  std::vector<FakePacket> packets;
  bool live = false;
  bool fail_open = false;
  int32_t fail_code = 1001;
  // Live: each connection drops after this many packets.
  int drop_after = -1;
  // Reconnections the source may make in a row.
  int reconnects_allowed = 0;
  // Times a file is played.
  int loops = 1;
  // A reopen (not the first open) waits while the player stays in opening, as a stalled
  // network open waits for its interrupt check.
  bool stall_reopen = false;
  int64_t duration = 10000;
  uint32_t audio_rate = 16000;
  uint32_t audio_channels = 1;
  int32_t video_codec = vexo::ovk::kH264;
  uint32_t width = 320;
  uint32_t height = 240;
};

// The stand-in source: the hooks of the controller over a FakeScript. Packets read are
// delivered at once (no pacing), in reading order.
class FakeSource : public CJvk2Player {
 public:
  explicit FakeSource(const std::string& name) : CJvk2Player(name) {}
  ~FakeSource() override { uninit(); }

  void setScript(const FakeScript& script);

  bool read_init(bool async) override;
  void open_result() override;
  void read_clrs() override;
  void read_paus() override;
  bool read_data() override;
  bool seek_time(int64_t ms) override;
  int read_interval() override { return 2; }
  bool is_realtime() override;
  bool deliver_due() override;
  bool loop_again() override;
  bool is_read_eof() override { return eof_.load(); }
  bool is_sink_empty() override;

  int opens() const { return opens_.load(); }
  int clears() const { return clears_.load(); }
  int pauses() const { return pauses_.load(); }
  int delivered() const { return delivered_.load(); }
  int stalled_opens_abandoned() const { return abandoned_.load(); }
  // Reading waits (as for data that has not arrived) once this many packets were read.
  void setReadLimit(size_t limit) { read_limit_.store(limit); }

 private:
  // The open itself, under the source lock; 0, the script's failure code, or 1015 when the
  // state left opening meanwhile.
  int open_now();

  std::recursive_mutex source_lock_;  // the source's own lock, below the controller's
  FakeScript script_;                 // guarded by source_lock_
  size_t read_index_ = 0;             // guarded by source_lock_
  int read_in_connection_ = 0;        // guarded by source_lock_
  int loops_left_ = 1;                // guarded by source_lock_
  std::mutex ready_lock_;
  std::deque<FakePacket> ready_;  // read and not yet delivered; guarded by ready_lock_
  std::atomic<bool> eof_{false};
  std::atomic<int> opens_{0};
  std::atomic<int> clears_{0};
  std::atomic<int> pauses_{0};
  std::atomic<int> delivered_{0};
  std::atomic<int> abandoned_{0};
  std::atomic<size_t> read_limit_{SIZE_MAX};
};

// A reference-counted stand-in player, started with init and ended (uninit, release) with
// the handle.
class FakePlayer {
 public:
  explicit FakePlayer(const std::string& name = "fake");
  ~FakePlayer();
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;
  FakeSource* operator->() const { return player_; }
  FakeSource* get() const { return player_; }

 private:
  rtc::RefCountedObject<FakeSource>* player_;
};

// Polls cond until it holds or the limit passes; true when it held.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A program run in the background (a server, a sender) for the length of a test; ended with
// SIGTERM (SIGKILL after a while) by stop or by the destructor.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess() { stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool running() const { return pid_ > 0; }
  void stop();

 private:
  int pid_ = -1;
};

// The pictures of a raw H.264 stream (Annex B, one slice a picture), cut by its NAL units
// without decoding any, with their key flags, and its first SPS and PPS (Annex B).
struct H264Pictures {
  std::vector<std::string> pictures;
  std::vector<bool> keys;
  std::string parameter_sets;
};
H264Pictures splitH264(const std::string& stream);
// Writes a raw H.264 stream as a file of a container (muxer "flv", "mp4", ...) at 25 pictures
// a second, without decoding it (ffmpeg's -c copy probes its raw input by decoding); width and
// height are the size its parameter sets claim. True on success.
bool writeH264(const std::string& path, const std::string& muxer, const std::string& stream, int width, int height);

// Sends a raw H.264 stream (Annex B, one slice a picture) to a live address at 25 pictures a
// second, looped, until destroyed: published to an RTMP address as FLV, or sent to a UDP one as
// MPEG-TS. It cuts the stream into pictures by its NAL units and never decodes one, so a stream
// whose parameter set claims a huge picture costs what its bytes cost. (An ffmpeg sender probes
// its input by decoding it: for a claim of 16000x16000 that took 30 s of processor time and
// 2.3 GB, minutes beside a CPU hog.) Every wait of its connection ends at its destruction.
class LiveH264Sender {
 public:
  // format: "flv" or "mpegts"; address: where libavformat writes it; the picture size its
  // parameter sets claim (FLV's header states it too).
  LiveH264Sender(const std::string& stream, int width, int height, const std::string& format,
                 const std::string& address);
  ~LiveH264Sender();
  LiveH264Sender(const LiveH264Sender&) = delete;
  LiveH264Sender& operator=(const LiveH264Sender&) = delete;
  // The pictures written to the connection so far.
  int sent() const { return sent_.load(); }
  // The FFmpeg error that ended the sending; 0 while it goes on.
  int error() const { return error_.load(); }

 private:
  void run(int width, int height, const std::string& format, const std::string& address);

  const H264Pictures h264_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> error_{0};
  std::thread thread_;
};

// a followed by b.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b);

// ffmpeg with arguments (after "-y -v error"); the test fails when it does not succeed.
void runFfmpeg(const std::vector<std::string>& args);
// ffprobe's "key=value" entries of the first stream of a kind ("v:0", "a:0"), with its
// frames counted.
std::map<std::string, std::string> probeStream(const std::string& path, const std::string& stream);

// Packets of a file as libavformat reads them (H.264 from a raw .h264 file comes in Annex B).
std::vector<FakePacket> readPackets(const std::string& path, bool video);

// The value of a key in ffprobe's entries, or an empty text.
std::string field(const std::map<std::string, std::string>& entries, const std::string& key);

// How writePackets stores one stream: the muxer's name, an AVCodecID, the picture size (video)
// or rate and channels (audio), and each packet's length in time_base ticks.
struct ContainerSpec {
  std::string muxer;
  int codec_id = 0;
  int width = 0;
  int height = 0;
  int rate = 0;
  int channels = 0;
  AVRational time_base{1, 1000};
  int64_t packet_ticks = 40;
};
// Writes encoded packets, one after another, as one stream of a container; true on success.
bool writePackets(const std::string& path, const ContainerSpec& spec, const std::vector<std::vector<uint8_t>>& packets);

// The Annex-B stream (baseline or main profile) with every SPS claiming the given picture size.
std::string withPictureSize(const std::string& stream, uint32_t width, uint32_t height);
// The peak resident memory of this process so far, in kB.
long peakRssKb();

}  // namespace vinsortest
