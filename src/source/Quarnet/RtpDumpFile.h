#pragma once
// RTP dump files: the RTP packets of a call kept as they went over the wire, for replaying
// them later into a converter or a test. The file has no header; records follow each other
// to its end:
//   4 bytes  payload length L, big-endian
//   1 byte   kind: 0 (first stream, video by convention) or 1 (second stream, audio)
//   4 bytes  time in milliseconds, big-endian, as the caller gave it (0 = none)
//   L bytes  one RTP packet
#include <cstdint>

#include "quarnet_export.h"

namespace rtpdump {
constexpr uint32_t kRecordHeader = 9;
}  // namespace rtpdump

class QUARNET_API RtpFileWriter {
 public:
  // Writes one record of kind 0; 1 when the packet was written, 0 when not.
  virtual int writeRecord(const uint8_t* data, int len, uint32_t time) = 0;
  // The same for kind 1.
  virtual int writeRecord1(const uint8_t* data, int len, uint32_t time) = 0;
  // Closes the file.
  virtual ~RtpFileWriter();

  // Creates (or empties) the file; null when it cannot be opened.
  static RtpFileWriter* create(const char* name);

 protected:
  RtpFileWriter();
  RtpFileWriter(const RtpFileWriter&);
  RtpFileWriter& operator=(const RtpFileWriter&);
};
