#pragma once
// Running PCM through the library's encoders and decoders, and AAC frames through files the
// real ffmpeg reads.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/ovk_types.h"

namespace audiotest {

vexo::ovk::AudioCodecInst codec(int pltype, const char* name, int plfreq, int pacsize, int channels,
                                int rate);

struct Packet {
  std::vector<uint8_t> data;
  int timestamp = 0;
};

// Encodes pcm (interleaved, the encoder's rate and channels) in chunks of chunkMs.
std::vector<Packet> encodeAll(const vexo::ovk::AudioCodecInst& codec, const std::vector<int16_t>& pcm,
                              int chunkMs = 10);
// Decodes each packet in turn and joins the PCM.
std::vector<int16_t> decodeAll(const vexo::ovk::AudioCodecInst& codec, const std::vector<Packet>& packets);

// The ADTS frames of a byte stream.
std::vector<Packet> splitAdts(const std::string& stream);

// Writes raw AAC frames with their AudioSpecificConfig into an MP4 file.
bool writeMp4(const std::string& path, const std::vector<Packet>& frames, const std::vector<uint8_t>& asc,
              int rate, int channels);

struct FfmpegDecode {
  int exitCode = -1;
  std::string errors;
  std::vector<int16_t> pcm;  // interleaved, the stream's own rate and channels
};
FfmpegDecode ffmpegDecode(const std::string& path);
// Decodes iLBC frames of one mode (20 or 30 ms) from the RFC 3952 storage format: the mode line
// ("#!iLBC20\n", "#!iLBC30\n") and the frames one after the other.
FfmpegDecode ffmpegDecodeIlbc(const std::vector<Packet>& packets, int modeMs);

}  // namespace audiotest
