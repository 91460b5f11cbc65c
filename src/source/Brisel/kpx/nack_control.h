#pragma once
// Retransmission and key-frame request bookkeeping for one RTP video stream of a live
// recording: which sequence numbers are missing, which to ask for now, and when to give up
// and ask for a key frame or a lower rate instead.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

bool isNewerSeqNum(uint16_t a, uint16_t b);
uint16_t latestSeqNum(uint16_t a, uint16_t b);
// True when b is newer than a: the order of the missing list, oldest first.
inline bool seqNumLess(uint16_t a, uint16_t b) { return isNewerSeqNum(b, a); }
struct SeqNumLess {
  bool operator()(uint16_t a, uint16_t b) const { return seqNumLess(a, b); }
};

class NackControl {
 public:
  virtual ~NackControl() = default;
  virtual void reset();
  virtual std::string toString(bool detailed = false) const;

  bool onPacket(uint16_t seq, int length);
  bool getNackList(std::vector<uint16_t>& out);
  size_t listSize() const { return missing_.size(); }
  uint16_t newest() const { return counts_.newest; }

  bool rateRequestPending = false;
  int rateRequestValue = 0;

 protected:
  virtual void onNackListTooLarge();
  virtual void onPacketsTooOld() {}
  int updateList(uint16_t seq);
  void clearList() { missing_.clear(); }
  void trimOldest(size_t n);

 private:
  // More missing packets than this is a list too large to ask for.
  static constexpr int kListLimit = 128;
  // A missing packet is asked for once the newest one is this many numbers past it.
  static constexpr uint16_t kRequestDistance = 64;
  // A missing packet this many numbers older than the one just received is too old.
  static constexpr uint16_t kAgeLimit = 256;

  // The packets of the current rate and loss window, and when it began (ms).
  struct Window {
    int64_t start = 0;
    int bytes = 0, packets = 0, missing = 0;
  };
  // What the stream's packets told so far; reset starts it afresh.
  struct Counts {
    uint16_t newest = 0;
    bool started = false;
    Window window;
    // The last whole window's bytes per second and loss in percent; packets asked for again.
    int rate = 0, loss = 0, requested = 0;
  };

  std::set<uint16_t, SeqNumLess> missing_;
  Counts counts_;
};

class FirNackControl : public NackControl {
 public:
  void reset() override;
  std::string toString(bool detailed = false) const override;
  bool keyFrameRequestPending = false;

 protected:
  void onNackListTooLarge() override;
  void onPacketsTooOld() override;
};
