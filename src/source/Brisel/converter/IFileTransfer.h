#pragma once
// Turns an RTP dump file (see the media-file library's RtpFileWriter) into a media file.
// Diagnostic tools: they run on the caller's thread and return when the dump is consumed.
#include <string>

#include "brisel_export.h"

class BRISEL_API IFileTransfer {
 public:
  IFileTransfer();
  IFileTransfer(const IFileTransfer&);

  // Replays the dump's packets into a memory recording that a mixed converter reads at the
  // same time, so they pass its jitter buffers and audio mixing as a live recording would.
  // The output is an MP4 recorder, or the raw-files output when rawOutput is set. True when
  // the dump was read to its end and video reached the output; false when the dump cannot be
  // opened, holds a bad or cut record or no packet, the memory recording or the converter
  // cannot be made (another conversion of this kind is running), or the output fails.
  static bool rtp2mp4(const std::string& dumpFile, const std::string& outputFile, bool rawOutput);

  // Assembles whole H.264 frames from the dump's video packets and writes them, 40 ms apart,
  // straight into an output (an MP4 recorder, or the raw-files output when rawOutput is set).
  // True when the dump was read to its end and at least one frame reached the output; false
  // when the dump cannot be opened, holds a bad or cut record, holds no frame, or the output
  // cannot be made.
  static bool rtp2mp4_nojitter(const std::string& dumpFile, const std::string& outputFile, bool rawOutput);

 protected:
  virtual ~IFileTransfer();
};
