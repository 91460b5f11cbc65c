/*
 * Builds audio codec descriptions from fixed rows and converts them to text or to the engine's
 * record. makeAudioCodecInst picks a row by codec name, leaving the choice by rate and channels to
 * g711, isacCodecInst and aacCodecInst. All rows come from audioCodecInst, which starts from a
 * zeroed record. The constant rows are filled during static initialisation, so another file's
 * static initialisers must not rely on them.
 */
#include "audio/codec/audio_codec_inst.h"

#include <strings.h>

#include <cstring>

#include "comm/comm_utils.h"
#include "rtc/audio/codec_inst.h"

namespace vexo {
namespace {

// The fixed descriptions the builders choose from.
const ovk::AudioCodecInst kPcmuMono8k = audioCodecInst(0, "PCMU", 8000, 160, 1, 64000);
// Packet sizes count samples per channel: 160 at 8000 Hz and 320 at 16000 Hz are both 20 ms.
// Stereo therefore doubles only the bit rate: 8000 * 2 * 8 bits = 128000.
const ovk::AudioCodecInst kPcmuStereo8k = audioCodecInst(110, "PCMU", 8000, 160, 2, 128000);
const ovk::AudioCodecInst kPcmuStereo16k = audioCodecInst(96, "PCMU", 16000, 320, 2, 256000);
const ovk::AudioCodecInst kPcmaMono8k = audioCodecInst(8, "PCMA", 8000, 160, 1, 64000);
const ovk::AudioCodecInst kPcmaStereo8k = audioCodecInst(118, "PCMA", 8000, 160, 2, 128000);
const ovk::AudioCodecInst kPcmaStereo16k = audioCodecInst(97, "PCMA", 16000, 320, 2, 256000);
const ovk::AudioCodecInst kG722Mono = audioCodecInst(9, "G722", 16000, 320, 1, 64000);
const ovk::AudioCodecInst kG722Stereo = audioCodecInst(119, "G722", 16000, 320, 2, 128000);
const ovk::AudioCodecInst kL16Default = audioCodecInst(108, "L16", 16000, 160, 1, 256000);
const ovk::AudioCodecInst kOpus = audioCodecInst(111, "opus", 48000, 960, 2, 64000);
// The iSAC rows all hold 30 ms: 480 / 16000 = 960 / 32000 = 1440 / 48000.
const ovk::AudioCodecInst kIsac16k = audioCodecInst(103, "ISAC", 16000, 480, 1, 32000);
const ovk::AudioCodecInst kIsac32k = audioCodecInst(104, "ISAC", 32000, 960, 1, 56000);
const ovk::AudioCodecInst kIsac48k = audioCodecInst(105, "ISAC", 48000, 1440, 1, 56000);

// One AAC frame is 1024 samples per channel, whatever the rate, and the bit rate is the same for
// mono and stereo.
ovk::AudioCodecInst aacRow(int pltype, int plfreq, int channels) {
  return audioCodecInst(pltype, "AAC", plfreq, 1024, channels, 32000);
}

// Anything but stereo at 8000 or 16000 Hz gets the mono 8000 Hz row. A request for 44100 Hz stereo
// comes back as 8000 Hz mono, so callers must read rate and channels from the result.
ovk::AudioCodecInst g711(int plfreq, int channels, const ovk::AudioCodecInst& mono,
                         const ovk::AudioCodecInst& stereo8k, const ovk::AudioCodecInst& stereo16k) {
  if (channels > 1 && plfreq == 8000) return stereo8k;
  if (channels > 1 && plfreq == 16000) return stereo16k;
  return mono;
}

}  // namespace

ovk::AudioCodecInst audioCodecInst(int pltype, const char* name, int plfreq, int pacsize, int channels,
                                   int rate) {
  ovk::AudioCodecInst c{};
  c.pltype = pltype;
  // Copying one byte less than the array into a zeroed record keeps the last byte zero, even when
  // the name is cut.
  strncpy(c.plname, name ? name : "", sizeof c.plname - 1);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

webrtc::CodecInst engineCodecInst(const ovk::AudioCodecInst& codec) {
  webrtc::CodecInst e{};
  e.pltype = codec.pltype;
  // Reads as many bytes as the engine's array holds, so the description's name array must be at
  // least that long. The terminator is then forced, because a caller's record may lack one.
  std::memcpy(e.plname, codec.plname, sizeof e.plname);
  e.plname[sizeof e.plname - 1] = '\0';
  e.plfreq = codec.plfreq;
  e.pacsize = codec.pacsize;
  e.channels = codec.channels;
  e.rate = codec.rate;
  return e;
}

std::string toString(const ovk::AudioCodecInst& codec) {
  // The extra zero byte ends the text even when the name fills its whole array.
  char name[sizeof codec.plname + 1] = {0};
  memcpy(name, codec.plname, sizeof codec.plname);
  char buffer[256];
  formatToBuffer(buffer, sizeof buffer, "ac:%s %d %d %d", name, codec.plfreq, codec.pacsize,
                 codec.channels);
  return buffer;
}

void setAACRaw(ovk::AudioCodecInst& codec) {
  // Bytes of an older, longer name stay behind the terminator, so names must be compared as
  // strings, not as whole arrays.
  static const char kRaw[] = "aac_raw";
  memcpy(codec.plname, kRaw, sizeof kRaw);  // the name and its terminating NUL
}

bool isaAACRaw(const ovk::AudioCodecInst& codec) {
  return strncasecmp(codec.plname, "aac_ra", 6) == 0;
}

ovk::AudioCodecInst aacCodecInst(int plfreq, int channels) {
  const bool stereo = channels > 1;
  // Mono and stereo have different payload types at each rate: 48000 Hz gives 116 for mono and 123
  // for stereo.
  switch (plfreq) {
    case 32000: return stereo ? aacRow(122, 32000, 2) : aacRow(115, 32000, 1);
    case 44100: return stereo ? aacRow(125, 44100, 2) : aacRow(124, 44100, 1);
    case 48000: return stereo ? aacRow(123, 48000, 2) : aacRow(116, 48000, 1);
    default: return stereo ? aacRow(121, 16000, 2) : aacRow(114, 16000, 1);
  }
}

ovk::AudioCodecInst isacCodecInst(int plfreq) {
  if (plfreq == 32000) return kIsac32k;
  if (plfreq == 48000) return kIsac48k;
  return kIsac16k;
}

ovk::AudioCodecInst defaultAudioCodecInst() { return kL16Default; }

}  // namespace vexo

vexo::ovk::AudioCodecInst makeAudioCodecInst(int plfreq, const std::string& name, int channels) {
  using vexo::ovk::AudioCodecInst;
  AudioCodecInst out = vexo::kL16Default;
  AudioCodecInst pick = out;
  if (name == "L16") {
    // pick starts as the default row, so name and payload type 108 stay. For 48000 Hz stereo this
    // gives 480 samples (10 ms) and 48000 * 2 * 16 = 1536000 bit/s.
    pick.plfreq = plfreq;
    pick.pacsize = plfreq / 100;
    pick.channels = channels;
    pick.rate = plfreq * channels * 16;
  } else if (name == "PCMU") {
    pick = vexo::g711(plfreq, channels, vexo::kPcmuMono8k, vexo::kPcmuStereo8k, vexo::kPcmuStereo16k);
  } else if (name == "PCMA") {
    pick = vexo::g711(plfreq, channels, vexo::kPcmaMono8k, vexo::kPcmaStereo8k, vexo::kPcmaStereo16k);
  } else if (name == "ISAC") {
    pick = vexo::isacCodecInst(plfreq);
  } else if (name == "opus") {
    pick = vexo::kOpus;
  } else if (name == "G722") {
    pick = channels > 1 ? vexo::kG722Stereo : vexo::kG722Mono;
  } else if (name == "AAC") {
    pick = vexo::aacCodecInst(plfreq, channels);
  }
  out = pick;
  return out;
}
