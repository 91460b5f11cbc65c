#pragma once
// Runs a converter to its end and keeps everything it reported, so that a test judges the
// conversion as a user of the library would: by its finished result and its progress, where an
// error must never come after (or instead of) progress 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "IKpxTransfer.h"
#include "kpx_player_api.h"

namespace mixtest {

struct TransferOutcome {
  bool finished = false;      // the finished callback came within the wait
  int result = -1;            // its result; -1 when it did not come
  std::vector<int> progress;  // every progress reported, in order
  bool reported(int percent) const {
    return std::find(progress.begin(), progress.end(), percent) != progress.end();
  }
  std::string progressText() const {
    std::string t;
    for (int p : progress) t += std::to_string(p) + " ";
    return t;
  }
};

// Starts `t`, already given its outputs, waits at most `limit` for its end and destroys it,
// `holdBeforeDestroy` after the end (an owner may take its time to let a converter go).
inline TransferOutcome runTransfer(IKpxTransfer* t, std::chrono::seconds limit = std::chrono::seconds(90),
                                   std::chrono::milliseconds holdBeforeDestroy = std::chrono::milliseconds(0)) {
  TransferOutcome o;
  std::mutex lock;
  std::condition_variable cv;
  t->setFinishedCallback([&](void*, int result, const std::string&) {
    std::lock_guard<std::mutex> g(lock);
    o.result = result;
    o.finished = true;
    cv.notify_all();
  });
  EXPECT_TRUE(t->transfer(
      [&](void*, int percent) {
        std::lock_guard<std::mutex> g(lock);
        o.progress.push_back(percent);
      },
      100));
  {
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, limit, [&] { return o.finished; });
  }
  std::this_thread::sleep_for(holdBeforeDestroy);
  IKpxTransfer::destroy(t);
  return o;
}

// Converts n recordings (`recording(i)`) each into its MP4 (`mp4(i)`) with the mixed converter,
// `atOnce` side by side: conversions keep their meeting's pace, so side by side saves the time
// and not the work. `limit` bounds a hang only; a converter that cannot be made or given its
// output leaves its outcome unfinished.
inline std::vector<TransferOutcome> convertSideBySide(size_t n, const std::function<std::string(size_t)>& recording,
                                                      const std::function<std::string(size_t)>& mp4,
                                                      size_t atOnce = 3,
                                                      std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::vector<TransferOutcome> outcomes(n);
  for (size_t first = 0; first < n; first += atOnce) {
    std::vector<std::thread> running;
    for (size_t i = first; i < std::min(n, first + atOnce); ++i)
      running.emplace_back([&, i] {
        IKpx2Player* p = IKpx2Player::create(recording(i), false);
        if (!p) return;
        if (!p->setOutputFile(mp4(i), false)) {
          IKpxTransfer::destroy(p);
          return;
        }
        outcomes[i] = runTransfer(p, limit);
      });
    for (auto& t : running) t.join();
  }
  return outcomes;
}

// Runs a converter made by the plain functions (as the client's programs convert) to its end,
// waiting at most `limit`, with a live stream to `liveUrl` beside its file when one is given; its
// progress tells the result: 0 once it reported 100, the code of a negated progress, and -1 when
// it told neither.
inline TransferOutcome runPlain(const std::string& kpx, const std::string& mp4,
                                std::chrono::seconds limit = std::chrono::seconds(120),
                                const std::string& liveUrl = std::string()) {
  TransferOutcome o;
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  if (!h) return o;
  static std::mutex lock;
  std::vector<int> got;  // guarded by lock
  kpx_player_setUserData(&h, &got);
  const bool started = kpx_player_setOutputFile(&h, mp4.c_str(), false) &&
                       (liveUrl.empty() || kpx_player_setOutputRtmp(&h, liveUrl.c_str())) &&
                       kpx_player_transfer(
                           &h,
                           [](void* user, int percent) {
                             std::lock_guard<std::mutex> g(lock);
                             static_cast<std::vector<int>*>(user)->push_back(percent);
                           },
                           100);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (started && kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  o.finished = started && !kpx_player_isTransferring(&h);
  kpx_player_destroy(&h);
  std::lock_guard<std::mutex> g(lock);
  o.progress = got;
  o.result = o.reported(100) ? 0 : (!o.progress.empty() && o.progress.back() < 0 ? -o.progress.back() : -1);
  return o;
}

// Stands in for a converter's sleep (setSleepFunction): records every pause of the read loop
// and waits each out only up to a second, so that a run that would sleep on a gap still ends.
struct PauseRecorder {
  std::mutex m;
  int longest = 0;    // guarded by m
  int64_t total = 0;  // guarded by m
  std::function<void(int)> sleep() {
    return [this](int ms) {
      {
        std::lock_guard<std::mutex> g(m);
        longest = std::max(longest, ms);
        total += ms;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 1000)));
    };
  }
};

// Expects a conversion that had nothing to write: it ended with no-data, said so in its
// progress too, and never reported 100.
inline void expectNoData(const TransferOutcome& o) {
  EXPECT_EQ(o.result, kKpxNoData);
  EXPECT_FALSE(o.reported(100)) << o.progressText();
  EXPECT_TRUE(o.reported(-kKpxNoData)) << o.progressText();
}

}  // namespace mixtest
