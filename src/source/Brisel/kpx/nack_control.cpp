#include "nack_control.h"

#include <sstream>

#include "kpx_sys.h"

bool isNewerSeqNum(uint16_t a, uint16_t b) {
  if (a == b) return false;
  uint16_t d = static_cast<uint16_t>(a - b);
  if (d == 0x8000) return a > b;
  return d < 0x8000;
}

uint16_t latestSeqNum(uint16_t a, uint16_t b) { return isNewerSeqNum(a, b) ? a : b; }

void NackControl::reset() {
  KPX_LOG(kInfo) << "reset " << toString();
  missing_.clear();
  newest_ = 0;
  listLimit_ = 128;
  requestDistance_ = 64;
  ageLimit_ = 256;
  started_ = false;
  windowBytes_ = 0;
  windowStart_ = 0;
  rate_ = 0;
  windowPackets_ = 0;
  windowMissing_ = 0;
  loss_ = 0;
  requested_ = 0;
  rateRequestPending = false;
  rateRequestValue = 0;
}

std::string NackControl::toString(bool) const {
  std::ostringstream os;
  os << " nack{ last sn:" << newest_ << " mis:" << missing_.size() << " get:" << requested_ << " bps:" << rate_
     << " pkt:" << windowPackets_ << " " << windowMissing_ << " " << loss_ << "%";
  if (rateRequestPending)
    os << " req tmmbr:" << rateRequestValue;
  else
    os << " no tmmbr.";
  os << "}";
  return os.str();
}

bool NackControl::onPacket(uint16_t seq, int length) {
  int n = updateList(seq);
  newest_ = latestSeqNum(newest_, seq);
  windowBytes_ += length;
  windowPackets_ += 1;
  windowMissing_ += n;
  int64_t now = kpxsys::nowMs();
  if (now - windowStart_ > 2000) {
    rate_ = static_cast<int>(static_cast<uint32_t>(windowBytes_) * 1000u / 2000u);
    loss_ = (windowMissing_ != 0 && windowPackets_ != 0)
                ? static_cast<int>(static_cast<uint32_t>(windowMissing_) * 100u / static_cast<uint32_t>(windowPackets_))
                : 0;
    if (loss_ > 3) {
      rateRequestPending = true;
      rateRequestValue = static_cast<int>(static_cast<int64_t>(rate_) * 90 / 100);
    }
    windowPackets_ = 0;
    windowMissing_ = 0;
    windowBytes_ = length;
    windowStart_ = now;
  }
  return true;
}

int NackControl::updateList(uint16_t seq) {
  if (!started_) {
    newest_ = seq;
    started_ = true;
    windowStart_ = kpxsys::nowMs();
    KPX_LOG(kInfo) << "NackControl recv data: seq=" << seq << ", ts=" << windowStart_;
    return 0;
  }
  if (isNewerSeqNum(newest_, seq)) {
    missing_.erase(seq);
    return -1;
  }
  int added = 0;
  for (uint16_t i = static_cast<uint16_t>(newest_ + 1); isNewerSeqNum(seq, i); ++i) {
    KPX_LOG(kVerbose) << "Nack=" << i << ", size=" << missing_.size();
    missing_.insert(i);
    ++added;
  }
  if (static_cast<int>(missing_.size()) > listLimit_)
    onNackListTooLarge();
  else if (!missing_.empty() && static_cast<uint16_t>(seq - *missing_.begin()) > ageLimit_)
    onPacketsTooOld();
  return added;
}

bool NackControl::getNackList(std::vector<uint16_t>& out) {
  if (missing_.empty()) return false;
  if (static_cast<uint16_t>(newest_ - *missing_.begin()) <= requestDistance_) return false;
  out.clear();
  auto it = missing_.begin();
  while (it != missing_.end() && static_cast<uint16_t>(newest_ - *it) > requestDistance_) {
    out.push_back(*it);
    it = missing_.erase(it);
  }
  requested_ += static_cast<int>(out.size());
  return true;
}

void NackControl::trimOldest(size_t n) {
  for (size_t i = 0; i < n && !missing_.empty(); ++i) missing_.erase(missing_.begin());
}

void NackControl::onNackListTooLarge() {
  KPX_LOG(kWarning) << "Request older 16 pkts if too large NACK list." << toString();
  if (missing_.size() >= 16) trimOldest(16);
}

void FirNackControl::reset() {
  NackControl::reset();
  keyFrameRequestPending = false;
}

std::string FirNackControl::toString(bool detailed) const {
  return NackControl::toString(detailed) + " reqk:" + (keyFrameRequestPending ? "1" : "0");
}

void FirNackControl::onNackListTooLarge() {
  KPX_LOG(kWarning) << "Request key frame if too large NACK list, reset nacks." << toString();
  keyFrameRequestPending = true;
  clearList();
}

void FirNackControl::onPacketsTooOld() {
  KPX_LOG(kWarning) << "Request key frame if missing too old packets, reset nacks." << toString();
  keyFrameRequestPending = true;
  clearList();
}
