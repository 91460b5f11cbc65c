#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "encoded_frame_transport.h"

// Turns the RTP video packets of one sender into encoded frames for its listener.
class BRISEL_API VideoSource {
 public:
  // A fixed underlying type, so that any value a caller passes is one create() can refuse.
  enum SourceType : int { kRtpJitter = 0 };

  // kRtpJitter gives the RTP source with its frame assembler; any other type null.
  static VideoSource* create(SourceType type, const std::string& name);

  // As every interface of the library: a copy holds nothing of the source it came from.
  VideoSource() {}
  VideoSource(const VideoSource&) {}
  VideoSource& operator=(const VideoSource&) { return *this; }
  virtual ~VideoSource() {}

  virtual int setTransport(EncodedFrameTransport* raw) = 0;
  virtual int setTransport(std::weak_ptr<EncodedFrameTransport> listener) = 0;
  // Once; 1003 when a codec is set already. With noDecodeError only whole frames that follow
  // on from the last one leave; without it, packets are also put back in order first.
  virtual int setCodec(vexo::ovk::VideoCodec codec, bool noDecodeError) = 0;
  // The packet's sequence number (0..65535) when it was taken, or dropped because no key
  // frame has come yet; -1 invalid data, -2 no codec set, -3 packet not parsable. Every frame
  // it completes is delivered before the call returns. time: the packet's sender time in ms
  // (a recording's item time), 0 when there is none.
  virtual int inputRtp(const uint8_t* packet, uint32_t length, uint32_t time, int reserved) = 0;
  // Back to the state without codec.
  virtual int destroy() = 0;
  // Frame times from the RTP time stamps (90 kHz clock / 90) rather than sender times. With
  // sender times a frame takes the time of its first packet, paced by the RTP clock between
  // frames whose sender times follow it (so the senders' jitter does not shake the pictures);
  // frames of a stream whose packets came without times keep their RTP times.
  virtual int setUseRtpTimestamp(bool use) = 0;
  // Takes one frame out and delivers it; true when one was delivered. Safe on another thread
  // than inputRtp: deliveries never overlap.
  virtual bool outputFrame() = 0;
  // At the stream's end: delivers what the source still holds back because only a next
  // packet could tell it is whole (the last picture of a sender that leaves the marker off).
  virtual void flush() = 0;
};
