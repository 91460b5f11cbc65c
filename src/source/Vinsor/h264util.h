#pragma once
// Small readers of H.264 Annex-B frames: the parameter sets and IDR flag at a frame's front,
// and the NAL units of a frame as the kit's fragmentation header lists them.

#include <cstdint>

#include "rtc/video/video_codec_interface.h"
#include "vinsor_export.h"

// Reads the SPS and PPS (each up to 99 bytes, copied when the buffer is given) and whether an
// IDR slice follows them, from the front of an Annex-B frame. False for a frame of 3 bytes or
// less, or for a parameter set of 100 bytes or more.
bool parseFrame(const uint8_t* data, int32_t length, bool* is_idr, uint8_t* sps, int32_t* sps_length, uint8_t* pps,
                int32_t* pps_length);

// Fills the header with the NAL units of one H.264 frame: with annexB, every unit after a
// 00 00 01 or 00 00 00 01 start code anywhere in the frame (at most 32); otherwise one unit
// after a 4-byte length prefix. False for a null frame, a negative length, or a frame without
// annexB that is too short to hold its prefix and a NAL header.
VINSOR_API bool prepareRTCFragmentation(webrtc::RTPFragmentationHeader& header, const uint8_t* frame, int length,
                                        bool annexB);
