#pragma once
// One running export of a room: the simulated participants' cameras and the user's own (their
// moving test pictures with their names, as the wall draws them) and sound (a tone per participant while
// the microphone is open), encoded as a media server would receive them and written to a
// recording file or pushed as a live mixed stream. The merged picture follows the export's
// layout; without one the participants' videos form a grid.
//
// Media flow in real time on a worker thread of the export's own: the recording writer stamps
// every item with its own monotonic clock, so the pace of the items is the pace of the
// recording. The worker reads the room under the engine's lock only when that lock is free
// (try_lock), so that the engine may stop an export while holding its lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ovkengine/ovkengine.h"

namespace vexo {
namespace ovk {
namespace sim {

class RecordingSink;

class MediaExport {
 public:
  // Called on the worker thread once a live stream is connected (0) or could not be (1001
  // unreachable server, 1008 an address that names no host).
  using LiveOutcome = std::function<void(int)>;

  MediaExport(const RoomId& roomId, const ExportVideoParams& params);
  ~MediaExport();
  MediaExport(const MediaExport&) = delete;
  MediaExport& operator=(const MediaExport&) = delete;

  // The merged picture's size: the requested one rounded down to even sides, at most 4096.
  static void pictureSize(const ExportVideoParams& params, int& width, int& height);

  // Creates the recording file and starts taking media; 0, or 1001 when the file cannot be
  // created.
  int startFile(const std::string& path);
  // Connects to the RTMP server on the worker thread and starts pushing; the outcome goes to
  // onOutcome.
  void startLive(const std::string& url, LiveOutcome onOutcome);

  void setLayout(const std::vector<MixLayoutView>& views);
  // Adds a participant's streams (OVK_userId_allUser: everyone in the room, also later comers).
  void attach(const UserId& userId);
  // false: no media are taken until it is enabled again (the recording has a gap).
  void setEnabled(bool enabled);
  // Finishes the output (the file complete, the stream ended) and ends the worker.
  void stop();
  // True once the output refused media or could not be opened.
  bool failed() const { return failed_.load(); }

 private:
  struct Snapshot;
  struct VideoStream;
  struct AudioStream;

  void run(std::string liveUrl, LiveOutcome onOutcome);
  bool readRoom(Snapshot& out);
  void videoStep(const Snapshot& room, int64_t timeMs);
  void audioStep(const Snapshot& room, int64_t block);
  bool pushAll(const std::vector<std::string>& packets, uint32_t ssrc, int kind);
  VideoStream& videoStream(const DeviceId& id);
  AudioStream& audioStream(const UserId& id);
  void finish();

  const RoomId roomId_;
  const int fps_;
  const int bitrate_;
  int width_ = 0;
  int height_ = 0;

  // Guards layout_, users_ and stop_ between the engine thread and the worker.
  std::mutex lock_;
  std::condition_variable wake_;
  // guarded by lock_:
  std::vector<MixLayoutView> layout_;
  std::set<UserId> users_;
  bool stop_ = false;
  std::chrono::steady_clock::time_point stopAt_;   // when stop() was called

  std::atomic<bool> enabled_{true};
  std::atomic<bool> failed_{false};
  std::unique_ptr<RecordingSink> sink_;   // the worker's once it runs
  std::vector<std::unique_ptr<VideoStream>> videos_;
  std::vector<std::unique_ptr<AudioStream>> audios_;
  std::unique_ptr<Snapshot> lastRoom_;
  std::thread worker_;
};

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
