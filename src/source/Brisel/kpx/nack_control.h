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
struct SeqNumLess {
  bool operator()(uint16_t a, uint16_t b) const { return isNewerSeqNum(b, a); }
};

class NackControl {
 public:
  virtual ~NackControl() = default;
  virtual void reset();
  virtual std::string toString(bool detailed = false) const;

  bool onPacket(uint16_t seq, int length);
  bool getNackList(std::vector<uint16_t>& out);
  size_t listSize() const { return missing_.size(); }
  uint16_t newest() const { return newest_; }

  bool rateRequestPending = false;
  int rateRequestValue = 0;

 protected:
  virtual void onNackListTooLarge();
  virtual void onPacketsTooOld() {}
  int updateList(uint16_t seq);
  void clearList() { missing_.clear(); }
  void trimOldest(size_t n);

 private:
  std::set<uint16_t, SeqNumLess> missing_;
  uint16_t newest_ = 0;
  int listLimit_ = 128;
  uint16_t requestDistance_ = 64;
  uint16_t ageLimit_ = 256;
  bool started_ = false;
  int windowBytes_ = 0;
  int64_t windowStart_ = 0;
  int rate_ = 0;
  int windowPackets_ = 0;
  int windowMissing_ = 0;
  int loss_ = 0;
  int requested_ = 0;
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
