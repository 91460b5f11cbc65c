/*
 * Keeps a constant table of codec descriptions with their packet-size settings and answers lookups
 * in it. A row's position is the codec id, so reordering rows changes the ids callers see. Codec,
 * CodecFreq and Settings start from an id, while CodecId searches for one by name, rate and
 * channel count. CodecNumber builds on that search, then checks payload type, packet size and bit
 * rate in that order, so the first failing check decides which negative result the caller gets.
 */
#include "rtc/audio/acm_codec_database.h"

#include <strings.h>

namespace webrtc {
namespace acm2 {
namespace {

// Pairs the description copied out to callers with the limits it is checked against. The table
// fills both structs by position, so moving a field in either one silently shifts the numbers.
struct Row {
  CodecInst inst;
  ACMCodecDB::CodecSettings settings;
};

// Opus sits on 111 and stereo 8 kHz L16 moves to 300, out of the way; the AAC rows are ours.
const Row kRows[ACMCodecDB::kNumCodecs] = {
    {{103, "ISAC", 16000, 480, 1, 32000}, {2, {480, 960}, 0, 1, true}},
    {{104, "ISAC", 32000, 960, 1, 56000}, {1, {960}, 0, 1, true}},
    {{105, "ISAC", 48000, 1440, 1, 56000}, {1, {1440}, 0, 1, true}},
    {{107, "L16", 8000, 80, 1, 128000}, {4, {80, 160, 240, 320}, 0, 2, false}},
    {{108, "L16", 16000, 160, 1, 256000}, {4, {160, 320, 480, 640}, 0, 2, false}},
    {{109, "L16", 32000, 320, 1, 512000}, {2, {320, 640}, 0, 2, false}},
    {{300, "L16", 8000, 80, 2, 128000}, {4, {80, 160, 240, 320}, 0, 2, false}},
    {{112, "L16", 16000, 160, 2, 256000}, {4, {160, 320, 480, 640}, 0, 2, false}},
    {{113, "L16", 32000, 320, 2, 512000}, {2, {320, 640}, 0, 2, false}},
    {{0, "PCMU", 8000, 160, 1, 64000}, {6, {80, 160, 240, 320, 400, 480}, 0, 2, false}},
    {{8, "PCMA", 8000, 160, 1, 64000}, {6, {80, 160, 240, 320, 400, 480}, 0, 2, false}},
    {{110, "PCMU", 8000, 160, 2, 64000}, {6, {80, 160, 240, 320, 400, 480}, 0, 2, false}},
    {{118, "PCMA", 8000, 160, 2, 64000}, {6, {80, 160, 240, 320, 400, 480}, 0, 2, false}},
    {{102, "ILBC", 8000, 240, 1, 13300}, {4, {160, 240, 320, 480}, 0, 1, false}},
    {{9, "G722", 16000, 320, 1, 64000}, {6, {160, 320, 480, 640, 800, 960}, 0, 2, false}},
    {{119, "G722", 16000, 320, 2, 64000}, {6, {160, 320, 480, 640, 800, 960}, 0, 2, false}},
    {{111, "opus", 48000, 960, 2, 64000}, {4, {480, 960, 1920, 2880}, 0, 2, false}},
    {{13, "CN", 8000, 240, 1, 0}, {1, {240}, 240, 1, false}},
    {{98, "CN", 16000, 480, 1, 0}, {1, {480}, 480, 1, false}},
    {{99, "CN", 32000, 960, 1, 0}, {1, {960}, 960, 1, false}},
    {{106, "telephone-event", 8000, 240, 1, 0}, {1, {240}, 240, 1, false}},
    {{127, "red", 8000, 0, 1, 0}, {1, {0}, 0, 1, false}},
    {{114, "AAC", 16000, 1024, 1, 32000}, {1, {1024}, 0, 1, false}},
    {{115, "AAC", 32000, 1024, 1, 32000}, {1, {1024}, 0, 1, false}},
    {{116, "AAC", 48000, 1024, 1, 32000}, {1, {1024}, 0, 1, false}},
    {{121, "AAC", 16000, 1024, 2, 32000}, {1, {1024}, 0, 2, false}},
    {{122, "AAC", 32000, 1024, 2, 32000}, {1, {1024}, 0, 2, false}},
    {{123, "AAC", 48000, 1024, 2, 32000}, {1, {1024}, 0, 2, false}},
    {{124, "AAC", 44100, 1024, 1, 32000}, {1, {1024}, 0, 1, false}},
    {{125, "AAC", 44100, 1024, 2, 32000}, {1, {1024}, 0, 2, false}},
};

bool named(const CodecInst& c, const char* name) { return strcasecmp(c.plname, name) == 0; }

// Takes the codec's name from row and the numbers from asked. A codec without a branch of its own
// must ask for exactly the table's rate, for example 128000 for L16 at 8000 Hz.
bool validRate(const CodecInst& row, const CodecInst& asked) {
  if (named(row, "ISAC")) return asked.rate == -1 || (asked.rate >= 10000 && asked.rate <= 56000);
  // The rate is tied to the frame length: 15200 goes with 160 or 320 samples, 13300 with 240 or
  // 480. Asking for 15200 with 240 fails here although 240 is a listed size.
  if (named(row, "ILBC")) {
    return (asked.rate == 13300 && (asked.pacsize == 240 || asked.pacsize == 480)) ||
           (asked.rate == 15200 && (asked.pacsize == 160 || asked.pacsize == 320));
  }
  if (named(row, "opus")) return asked.rate >= 6000 && asked.rate <= 510000;
  return asked.rate == row.rate;
}

}  // namespace

int ACMCodecDB::Codec(int codec_id, CodecInst* codec_inst) {
  if (codec_id < 0 || codec_id >= kNumCodecs || !codec_inst) return -1;
  *codec_inst = kRows[codec_id].inst;
  return 0;
}

int ACMCodecDB::CodecFreq(int codec_id) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return -1;
  return kRows[codec_id].inst.plfreq;
}

const ACMCodecDB::CodecSettings* ACMCodecDB::Settings(int codec_id) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return nullptr;
  // Points into the static table, so it stays valid for the whole run and must not be freed.
  return &kRows[codec_id].settings;
}

int ACMCodecDB::CodecId(const char* payload_name, int frequency, int channels) {
  if (!payload_name) return -1;
  const bool opus = strcasecmp(payload_name, "opus") == 0;
  // The first match wins, so with frequency -1 the row order matters: mono "ISAC" gives row 0, the
  // 16000 Hz one.
  for (int i = 0; i < kNumCodecs; ++i) {
    const CodecInst& row = kRows[i].inst;
    if (!named(row, payload_name)) continue;
    if (frequency != -1 && row.plfreq != frequency) continue;
    // Opus is one stereo row that also serves mono senders.
    if (opus ? (channels == 1 || channels == 2) : row.channels == channels) return i;
  }
  return -1;
}

int ACMCodecDB::CodecNumber(const CodecInst& codec_inst) {
  char name[sizeof codec_inst.plname];
  for (size_t i = 0; i < sizeof name; ++i) name[i] = codec_inst.plname[i];
  name[sizeof name - 1] = '\0';  // the caller's name need not be terminated
  const int id = CodecId(name, codec_inst.plfreq, codec_inst.channels);
  if (id < 0) return kInvalidCodec;
  // Tests the caller's number, not the row's: a description copied from the row numbered 300 is
  // refused until it gets a payload type from 0 to 127.
  if (!ValidPayloadType(codec_inst.pltype)) return kInvalidPayloadType;
  const CodecInst& row = kRows[id].inst;
  // Comfort noise and redundancy skip the size and rate checks; telephone-event does not, and
  // needs 240 samples and rate 0.
  if (named(row, "CN") || named(row, "red")) return id;
  const CodecSettings& s = kRows[id].settings;
  bool sizeOk = false;
  // Entries past num_packet_sizes are zero filler and are not compared.
  for (int i = 0; i < s.num_packet_sizes; ++i) {
    if (s.packet_sizes_samples[i] == codec_inst.pacsize) sizeOk = true;
  }
  if (!sizeOk || codec_inst.pacsize < 1) return kInvalidPacketSize;
  // Runs after the size check because the iLBC rule also reads pacsize.
  if (!validRate(row, codec_inst)) return kInvalidRate;
  return id;
}

bool ACMCodecDB::ValidPayloadType(int payload_type) {
  return payload_type >= 0 && payload_type < 128;
}

}  // namespace acm2
}  // namespace webrtc
