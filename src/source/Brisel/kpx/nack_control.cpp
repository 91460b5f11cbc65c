/*
 * Tracks gaps in a stream's 16-bit sequence numbers and measures its rate and loss. onPacket feeds
 * updateList, which adds skipped numbers to the missing set and removes those that arrive late;
 * getNackList then hands out the numbers that are due. When the set grows too large or too old,
 * virtual hooks decide what to give up, and FirNackControl answers both by asking for a key frame.
 * The request flags are public and stay set until reset or their owner clears them.
 */
#include "nack_control.h"

#include <sstream>

#include "kpx_sys.h"

namespace {
// The rate and the loss are measured over windows of this many milliseconds.
constexpr uint32_t kWindowMs = 2000;
// Above this loss (percent) in a window, a lower rate is asked for: this share of the rate.
constexpr int kMaxLossPercent = 3;
constexpr int kRequestedRatePercent = 90;
}  // namespace

// Compares across the wrap: for a = 2 and b = 65534 the 16-bit difference is 4, so 2 is the newer.
bool isNewerSeqNum(uint16_t a, uint16_t b) {
  if (a == b) return false;
  uint16_t d = static_cast<uint16_t>(a - b);
  // At exactly half the range both directions give 0x8000. The larger number wins, so that one of
  // the two orders is true and not both.
  if (d == 0x8000) return a > b;
  return d < 0x8000;
}

uint16_t latestSeqNum(uint16_t a, uint16_t b) { return isNewerSeqNum(a, b) ? a : b; }

void NackControl::reset() {
  // Logged before clearing, so the line shows the state being thrown away.
  KPX_LOG(kInfo) << "reset " << toString();
  missing_.clear();
  counts_ = Counts();
  rateRequestPending = false;
  rateRequestValue = 0;
}

std::string NackControl::toString(bool) const {
  std::ostringstream os;
  const Counts& c = counts_;
  os << " nack{ last sn:" << c.newest << " mis:" << missing_.size() << " get:" << c.requested << " bps:" << c.rate
     << " pkt:" << c.window.packets << " " << c.window.missing << " " << c.loss << "%";
  if (rateRequestPending)
    os << " req tmmbr:" << rateRequestValue;
  else
    os << " no tmmbr.";
  os << "}";
  return os.str();
}

bool NackControl::onPacket(uint16_t seq, int length) {
  // Must run before newest moves on, because the gap is counted from the previous newest number.
  int n = updateList(seq);
  Counts& c = counts_;
  c.newest = latestSeqNum(c.newest, seq);
  c.window.bytes += length;
  c.window.packets += 1;
  c.window.missing += n;
  int64_t now = kpxsys::nowMs();
  if (now - c.window.start > kWindowMs) {
    // 500000 bytes in a window give 250000 per second, and a request made from that asks for
    // 225000.
    c.rate = static_cast<int>(static_cast<uint32_t>(c.window.bytes) * 1000u / kWindowMs);
    c.loss = (c.window.missing != 0 && c.window.packets != 0)
                 ? static_cast<int>(static_cast<uint32_t>(c.window.missing) * 100u / static_cast<uint32_t>(c.window.packets))
                 : 0;
    // The loss is a whole percent rounded down: 7 missing for 200 packets is 3 and passes, 8 is 4
    // and triggers the request.
    if (c.loss > kMaxLossPercent) {
      rateRequestPending = true;
      rateRequestValue = static_cast<int>(static_cast<int64_t>(c.rate) * kRequestedRatePercent / 100);
    }
    // The packet that closed the window opens the next one.
    c.window = Window{now, length};
  }
  return true;
}

int NackControl::updateList(uint16_t seq) {
  // The first packet only sets the starting point; numbers before it do not count as missing.
  if (!counts_.started) {
    counts_.newest = seq;
    counts_.started = true;
    counts_.window.start = kpxsys::nowMs();
    KPX_LOG(kInfo) << "NackControl recv data: seq=" << seq << ", ts=" << counts_.window.start;
    return 0;
  }
  // A late packet fills a gap, and the -1 takes back one from the window's missing count.
  if (isNewerSeqNum(counts_.newest, seq)) {
    missing_.erase(seq);
    return -1;
  }
  int added = 0;
  // The counter wraps with the numbers: newest 65534 and seq 1 add 65535 and 0. A repeat of the
  // newest packet adds nothing.
  for (uint16_t i = static_cast<uint16_t>(counts_.newest + 1); isNewerSeqNum(seq, i); ++i) {
    KPX_LOG(kVerbose) << "Nack=" << i << ", size=" << missing_.size();
    missing_.insert(i);
    ++added;
  }
  // At most one hook runs per packet, size first. With 100 as the oldest missing number, the age
  // hook runs from seq 357 on.
  if (static_cast<int>(missing_.size()) > kListLimit)
    onNackListTooLarge();
  else if (!missing_.empty() && static_cast<uint16_t>(seq - *missing_.begin()) > kAgeLimit)
    onPacketsTooOld();
  return added;
}

// False leaves out untouched. With newest at 200, number 135 is due (65 behind) and 136 still
// waits, which leaves time for packets that are merely out of order.
bool NackControl::getNackList(std::vector<uint16_t>& out) {
  if (missing_.empty()) return false;
  if (static_cast<uint16_t>(counts_.newest - *missing_.begin()) <= kRequestDistance) return false;
  out.clear();
  auto it = missing_.begin();
  // The set is ordered oldest first, so the loop can stop at the first number not yet due. Numbers
  // handed out are erased, so they are not handed out again.
  while (it != missing_.end() && static_cast<uint16_t>(counts_.newest - *it) > kRequestDistance) {
    out.push_back(*it);
    it = missing_.erase(it);
  }
  counts_.requested += static_cast<int>(out.size());
  return true;
}

void NackControl::trimOldest(size_t n) {
  for (size_t i = 0; i < n && !missing_.empty(); ++i) missing_.erase(missing_.begin());
}

// Only 16 entries go per call: a list of 129 becomes 113.
void NackControl::onNackListTooLarge() {
  KPX_LOG(kWarning) << "Request older 16 pkts if too large NACK list." << toString();
  if (missing_.size() >= 16) trimOldest(16);
}

void FirNackControl::reset() {
  // The base logs through the virtual toString, so calling it first lets that line still show the
  // key-frame flag.
  NackControl::reset();
  keyFrameRequestPending = false;
}

std::string FirNackControl::toString(bool detailed) const {
  return NackControl::toString(detailed) + " reqk:" + (keyFrameRequestPending ? "1" : "0");
}

void FirNackControl::onNackListTooLarge() {
  KPX_LOG(kWarning) << "Request key frame if too large NACK list, reset nacks." << toString();
  keyFrameRequestPending = true;
  // A key frame decodes without the packets before it, so the old gaps no longer matter.
  clearList();
}

void FirNackControl::onPacketsTooOld() {
  KPX_LOG(kWarning) << "Request key frame if missing too old packets, reset nacks." << toString();
  keyFrameRequestPending = true;
  clearList();
}
