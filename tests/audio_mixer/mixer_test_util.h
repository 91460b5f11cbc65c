#pragma once
// Driving the mixer in tests: a stepped clock for the simulated sound card, RTP packets of
// coded test tones, and the level of one tone in a signal.
#include <cstdint>
#include <vector>

#include "codec_util.h"
#include "stepped_clock.h"

namespace mixertest {

// One RTP packet (version 2, no CSRC) around a payload.
std::vector<uint8_t> rtp(int payloadType, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                         const std::vector<uint8_t>& payload);

// A mono tone coded in 20 ms Opus packets at 48 kHz.
std::vector<audiotest::Packet> opusTone(double freq, double seconds, double amplitude);

// Amplitude of the frequency in x (single-bin DFT over the whole signal).
double toneLevel(const std::vector<double>& x, int rate, double freq);
std::vector<double> toDouble(const std::vector<int16_t>& pcm, size_t skip = 0);

}  // namespace mixertest
