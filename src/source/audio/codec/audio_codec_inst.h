#pragma once
// Texts, raw-AAC marker and builders of audio codec descriptions.
#include <string>

#include "audio/audio_export.h"
#include "comm/ovk_types.h"

namespace webrtc {
struct CodecInst;
}  // namespace webrtc

namespace vexo {

// "ac:<name> <plfreq> <pacsize> <channels>"
BRISEL_AUDIO_API std::string toString(const ovk::AudioCodecInst& codec);
// Names the description "aac_raw": AAC frames without ADTS headers. Only the name changes.
BRISEL_AUDIO_API void setAACRaw(ovk::AudioCodecInst& codec);
// Whether the name marks raw AAC (starts with "aac_ra", any case).
BRISEL_AUDIO_API bool isaAACRaw(const ovk::AudioCodecInst& codec);

// The AAC row for a rate and channel count; rates other than 32000, 44100 and 48000 give the
// 16000 Hz row.
BRISEL_AUDIO_API ovk::AudioCodecInst aacCodecInst(int plfreq, int channels);
// The iSAC row for a rate: 32000 and 48000 have their own, every other rate gives 16000 Hz.
BRISEL_AUDIO_API ovk::AudioCodecInst isacCodecInst(int plfreq);
// A description from its six fields (the name cut to 31 characters, the rest of it zero).
ovk::AudioCodecInst audioCodecInst(int pltype, const char* name, int plfreq, int pacsize, int channels,
                                   int rate);
// The audio kit's record of a description, field by field (the name always ends in a zero).
webrtc::CodecInst engineCodecInst(const ovk::AudioCodecInst& codec);
// The default description: L16, 16000 Hz mono, 10 ms packets.
BRISEL_AUDIO_API ovk::AudioCodecInst defaultAudioCodecInst();

}  // namespace vexo

// A description for a codec name ("L16", "PCMU", "PCMA", "ISAC", "opus", "G722", "AAC", case
// exact), a rate and a channel count; unknown names give the default description.
BRISEL_AUDIO_API vexo::ovk::AudioCodecInst makeAudioCodecInst(int plfreq, const std::string& name,
                                                              int channels);
