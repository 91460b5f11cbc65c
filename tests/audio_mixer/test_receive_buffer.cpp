// The channel's jitter buffer: ordering, late and duplicate packets, capacity, gaps, wrap.
#include <gtest/gtest.h>

#include "rtc/voice/receive_buffer.h"

using webrtc::ReceiveBuffer;

namespace {

const uint8_t kPayload[3] = {1, 2, 3};

// The timestamp is the sequence number times 960, so drain() gets the number back by dividing;
// packet 3 carries 2880.
ReceiveBuffer::Insert put(ReceiveBuffer& b, uint16_t seq) { return b.insert(seq, seq * 960u, 111, 960, kPayload, 3); }

// The sequence numbers taken, with -1 for each gap, until the buffer is empty.
std::vector<int> drain(ReceiveBuffer& b) {
  std::vector<int> out;
  ReceiveBuffer::Packet p;
  for (;;) {
    const auto t = b.take(&p);
    if (t == ReceiveBuffer::Take::kEmpty) return out;
    out.push_back(t == ReceiveBuffer::Take::kGap ? -1 : static_cast<int>(p.timestamp / 960));
  }
}

}  // namespace

TEST(ReceiveBuffer, ReordersAndReportsGaps) {
  ReceiveBuffer b(200);
  for (uint16_t s : {3, 1, 2, 6, 5}) EXPECT_EQ(put(b, s), ReceiveBuffer::Insert::kInserted);
  // Only buffered packets count: five of 960 samples make 4800, with nothing added for the missing
  // 4.
  EXPECT_EQ(b.bufferedSamples(), 5 * 960);
  EXPECT_EQ(drain(b), (std::vector<int>{1, 2, 3, -1, 5, 6}));
  EXPECT_EQ(b.bufferedSamples(), 0);
}

TEST(ReceiveBuffer, LateAndDuplicatePacketsAreDropped) {
  ReceiveBuffer b(200);
  put(b, 10);
  put(b, 11);
  EXPECT_EQ(put(b, 11), ReceiveBuffer::Insert::kDuplicate);
  ReceiveBuffer::Packet p;
  ASSERT_EQ(b.take(&p), ReceiveBuffer::Take::kPacket);
  ASSERT_EQ(b.take(&p), ReceiveBuffer::Take::kPacket);
  // With 10 and 11 taken, 12 is next, so both numbers are behind. The 11 that was a duplicate
  // while buffered is now late.
  EXPECT_EQ(put(b, 9), ReceiveBuffer::Insert::kLate);
  EXPECT_EQ(put(b, 11), ReceiveBuffer::Insert::kLate);
  EXPECT_EQ(put(b, 12), ReceiveBuffer::Insert::kInserted);
  EXPECT_EQ(drain(b), (std::vector<int>{12}));
}

TEST(ReceiveBuffer, CapacityPushesOutTheOldest) {
  ReceiveBuffer b(200);
  for (int s = 0; s < 200; ++s) EXPECT_EQ(put(b, static_cast<uint16_t>(s)), ReceiveBuffer::Insert::kInserted);
  // Numbers 0 to 199 fill the 200 places, so this insert drops packet 0 and the size stays the
  // same.
  EXPECT_EQ(put(b, 200), ReceiveBuffer::Insert::kReplacedOldest);
  EXPECT_EQ(b.size(), 200u);
  ReceiveBuffer::Packet p;
  ASSERT_EQ(b.take(&p), ReceiveBuffer::Take::kPacket);
  EXPECT_EQ(p.timestamp, 960u);  // packet 0 gave way
}

TEST(ReceiveBuffer, SequenceNumbersWrap) {
  ReceiveBuffer b(200);
  // 65534 and 65535 must come out before 0 and 1, so the order has to follow the wrap and not a
  // plain comparison of the values.
  for (uint16_t s : {65534, 0, 65535, 1}) put(b, s);
  std::vector<int> seqs;
  ReceiveBuffer::Packet p;
  while (b.take(&p) == ReceiveBuffer::Take::kPacket) seqs.push_back(static_cast<int>(p.seq & 0xFFFF));
  EXPECT_EQ(seqs, (std::vector<int>{65534, 65535, 0, 1}));
}

TEST(ReceiveBuffer, AFarJumpRestartsInsteadOfConcealing) {
  ReceiveBuffer b(200);
  put(b, 100);
  ReceiveBuffer::Packet p;
  ASSERT_EQ(b.take(&p), ReceiveBuffer::Take::kPacket);
  // Next in turn is 101, which leaves kMaxConcealedGap + 4 numbers missing; past the limit the
  // packet comes out at once, with no kGap before it.
  put(b, 100 + ReceiveBuffer::kMaxConcealedGap + 5);
  EXPECT_EQ(b.take(&p), ReceiveBuffer::Take::kPacket);
}
