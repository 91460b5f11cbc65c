/*
 * Builds default settings records from a small table of codecs and compares two records field by
 * field. A lookup by list position only translates the index to a type and hands over to the
 * lookup by type, which resets the caller's record, fills in the common fields and then the part
 * of the union that belongs to the type. Comparison follows the same split: common fields first,
 * then the union member chosen by the type, then the simulcast streams in use.
 */
#include "rtc/video/video_codec.h"

#include <strings.h>

#include <cstring>

namespace webrtc {

namespace {
// Default picture and rates of a fresh codec: QCIF at 30 fps, 300 kbit/s. Callers set their own
// picture size before they open a codec; these only have to be valid.
constexpr unsigned short kDefaultWidth = 176;
constexpr unsigned short kDefaultHeight = 144;
constexpr unsigned char kDefaultFrameRate = 30;
constexpr unsigned int kDefaultStartBitrateKbps = 300;
constexpr unsigned int kDefaultMinBitrateKbps = 30;
constexpr unsigned int kDefaultQpMax = 56;
// A codec's payload type in this table is only a default for a sender that negotiates nothing;
// received and recorded streams are told apart by their own payload type
// (vexo::videoCodecFromPayloadType), where 119 stays H.265.
constexpr unsigned char kDefaultPayloadType = 100;

// One row of defaults: name is copied into plName and payload_type into plType.
struct CodecEntry {
  VideoCodecType type;
  const char* name;
  unsigned char payload_type;
};
// In the kit's list order; H.265 has the same defaults as H.264.
constexpr CodecEntry kCodecs[] = {
    {kVideoCodecVP8, "VP8", kDefaultPayloadType},
    {kVideoCodecVP9, "VP9", 101},
    {kVideoCodecH264, "H264", kDefaultPayloadType},
    {kVideoCodecH265, "H265", kDefaultPayloadType},
    {kVideoCodecI420, "I420", kDefaultPayloadType},
};

// The type selects which union member is read, so both records must already be known to have that
// type; operator== checks this before it calls. A new field in one of the codec records must be
// added here too, or records that differ only in that field will compare equal.
bool SpecificEqual(VideoCodecType type, const VideoCodecUnion& a, const VideoCodecUnion& b) {
  switch (type) {
    case kVideoCodecVP8: {
      const VideoCodecVP8 &x = a.VP8, &y = b.VP8;
      return x.complexity == y.complexity && x.resilience == y.resilience &&
             x.numberOfTemporalLayers == y.numberOfTemporalLayers &&
             x.denoisingOn == y.denoisingOn && x.errorConcealmentOn == y.errorConcealmentOn &&
             x.automaticResizeOn == y.automaticResizeOn &&
             x.frameDroppingOn == y.frameDroppingOn && x.keyFrameInterval == y.keyFrameInterval;
    }
    case kVideoCodecVP9: {
      const VideoCodecVP9 &x = a.VP9, &y = b.VP9;
      return x.complexity == y.complexity && x.resilience == y.resilience &&
             x.numberOfTemporalLayers == y.numberOfTemporalLayers &&
             x.denoisingOn == y.denoisingOn && x.frameDroppingOn == y.frameDroppingOn &&
             x.keyFrameInterval == y.keyFrameInterval && x.adaptiveQpMode == y.adaptiveQpMode &&
             x.automaticResizeOn == y.automaticResizeOn &&
             x.numberOfSpatialLayers == y.numberOfSpatialLayers &&
             x.flexibleMode == y.flexibleMode;
    }
    case kVideoCodecH264:
      return a.H264.frameDroppingOn == b.H264.frameDroppingOn &&
             a.H264.keyFrameInterval == b.H264.keyFrameInterval &&
             a.H264.profile == b.H264.profile;
    case kVideoCodecH265:
      return a.H265.frameDroppingOn == b.H265.frameDroppingOn &&
             a.H265.keyFrameInterval == b.H265.keyFrameInterval;
    // The remaining types have no record in the union, so there is nothing that could differ.
    default:
      return true;
  }
}
}  // namespace

VideoCodec::VideoCodec() {
  // The record is plain data; zero it whole so that comparisons never read stale bytes.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // Zero is the value of kVideoCodecVP8, so without this line a fresh record would pass for a VP8
  // one.
  codecType = kVideoCodecUnknown;
  mode = kRealtimeVideo;
  extra_options = nullptr;
}

// Names are compared without regard to case, so "vp8" equals "VP8". The cheap common fields come
// first and settle most mismatches before the union and the streams are looked at.
bool VideoCodec::operator==(const VideoCodec& o) const {
  if (codecType != o.codecType || strncasecmp(plName, o.plName, kPayloadNameSize) != 0 ||
      plType != o.plType || width != o.width || height != o.height ||
      startBitrate != o.startBitrate || maxBitrate != o.maxBitrate ||
      minBitrate != o.minBitrate || targetBitrate != o.targetBitrate ||
      maxFramerate != o.maxFramerate || qpMax != o.qpMax || mode != o.mode ||
      numberOfSimulcastStreams != o.numberOfSimulcastStreams)
    return false;
  // The types are equal by now, so reading both unions through one type is valid.
  if (!SpecificEqual(codecType, codecSpecific, o.codecSpecific)) return false;
  // Only streams in use count; leftovers beyond numberOfSimulcastStreams are ignored. The second
  // bound keeps the loop inside the four-element array, since the count is an unsigned char and
  // can hold up to 255.
  for (int i = 0; i < numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i)
    if (simulcastStream[i] != o.simulcastStream[i]) return false;
  return true;
}

int VideoCodingModule::NumberOfCodecs() {
  // Derived from the table, so a new row is counted and becomes reachable by index without further
  // changes.
  return static_cast<int>(sizeof(kCodecs) / sizeof(kCodecs[0]));
}

bool VideoCodingModule::Codec(int list_id, VideoCodec* settings) {
  // With five rows, indexes 0 to 4 are valid; index 1, for example, gives the VP9 defaults.
  if (list_id < 0 || list_id >= NumberOfCodecs()) return false;
  return Codec(kCodecs[list_id].type, settings);
}

// Finds the table row first and writes to settings only once it exists, so a failed call leaves
// the caller's record as it was. A successful call overwrites the whole record, extra_options
// included, so callers must apply their own values afterwards.
bool VideoCodingModule::Codec(VideoCodecType type, VideoCodec* settings) {
  if (!settings) return false;
  const CodecEntry* entry = nullptr;
  // The scan does not stop at a match; each type has one row, so the result is the same.
  for (const CodecEntry& e : kCodecs)
    if (e.type == type) entry = &e;
  // Types such as kVideoCodecRED have no row and end here.
  if (!entry) return false;

  *settings = VideoCodec();
  // The copy stops one byte short of the array, and the record was zeroed just before, so the name
  // is always terminated.
  std::strncpy(settings->plName, entry->name, kPayloadNameSize - 1);
  settings->plType = entry->payload_type;
  settings->codecType = type;
  settings->width = kDefaultWidth;
  settings->height = kDefaultHeight;
  settings->startBitrate = kDefaultStartBitrateKbps;
  // The target starts out equal to the start bitrate.
  settings->targetBitrate = kDefaultStartBitrateKbps;
  settings->minBitrate = kDefaultMinBitrateKbps;
  settings->maxBitrate = 0;  // no ceiling
  settings->maxFramerate = kDefaultFrameRate;
  settings->qpMax = kDefaultQpMax;
  settings->numberOfSimulcastStreams = 0;
  settings->mode = kRealtimeVideo;
  // Every frame counts when recordings are re-encoded: libvpx's rate control may skip frames
  // only when a caller turns dropping on.
  switch (type) {
    case kVideoCodecVP8:
      settings->codecSpecific.VP8.complexity = kComplexityNormal;
      settings->codecSpecific.VP8.resilience = kResilientStream;
      settings->codecSpecific.VP8.numberOfTemporalLayers = 1;
      settings->codecSpecific.VP8.denoisingOn = true;
      settings->codecSpecific.VP8.errorConcealmentOn = false;
      settings->codecSpecific.VP8.automaticResizeOn = false;
      settings->codecSpecific.VP8.frameDroppingOn = false;
      settings->codecSpecific.VP8.keyFrameInterval = 3000;
      break;
    case kVideoCodecVP9:
      settings->codecSpecific.VP9.complexity = kComplexityNormal;
      // A plain int here, whereas VP8 uses an enum in which kResilientStream also has the value 1.
      settings->codecSpecific.VP9.resilience = 1;
      settings->codecSpecific.VP9.numberOfTemporalLayers = 1;
      settings->codecSpecific.VP9.denoisingOn = false;
      settings->codecSpecific.VP9.frameDroppingOn = false;
      settings->codecSpecific.VP9.keyFrameInterval = 3000;
      settings->codecSpecific.VP9.adaptiveQpMode = true;
      settings->codecSpecific.VP9.automaticResizeOn = false;
      settings->codecSpecific.VP9.numberOfSpatialLayers = 1;
      settings->codecSpecific.VP9.flexibleMode = false;
      break;
    case kVideoCodecH264:
      settings->codecSpecific.H264.frameDroppingOn = true;
      settings->codecSpecific.H264.keyFrameInterval = 3000;
      settings->codecSpecific.H264.profile = kProfileBase;
      break;
    case kVideoCodecH265:
      settings->codecSpecific.H265.frameDroppingOn = true;
      settings->codecSpecific.H265.keyFrameInterval = 3000;
      break;
    // I420 has a table row but no record in the union, which stays zeroed.
    default:
      break;
  }
  return true;
}

}  // namespace webrtc
