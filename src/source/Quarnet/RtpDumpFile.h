#pragma once
// RTP dump files: the RTP packets of a call kept as they went over the wire, for replaying
// them later into a converter or a test. The file has no header; records follow each other
// to its end:
//   4 bytes  payload length L, big-endian
//   1 byte   kind: 0 (first stream, video by convention) or 1 (second stream, audio)
//   4 bytes  time in milliseconds, big-endian, as the caller gave it (0 = none)
//   L bytes  one RTP packet
#include <cstdint>
#include <memory>

#include "quarnet_export.h"

namespace rtpdump {
constexpr uint32_t kRecordHeader = 9;
// The length and time fields.
inline uint32_t readBe32(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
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

// Replays an RTP dump file (or a raw H.264 Annex B file) on a thread of its own ("rtp
// fReader"), paced by the records' times (each record at its time after the first one's, all
// measured from one start, so that no wait's overshoot adds to the next), and hands each
// record to the listeners there.
// Order of use: create, setListener and options, start, then waitForEnd or stop, delete.
// A reader reads once; it is never deleted from one of its own listener calls (stop is fine
// there).
class QUARNET_API FileReader {
 public:
  class QUARNET_API Listener {
   public:
    // Records of kind 0.
    virtual void onRtpRecord(const uint8_t* data, int len) = 0;
    // Records of any other kind.
    virtual void onRtpRecord1(const uint8_t* data, int len) = 0;
    // One H.264 unit with its start code.
    virtual void onH264Unit(const uint8_t* data, int len) = 0;

   protected:
    ~Listener() = default;
  };

  virtual bool start() = 0;
  virtual void stop() = 0;
  // Started and not finished.
  virtual bool isRunning() = 0;
  // Returns once isRunning turns false.
  virtual void waitForEnd() = 0;
  // Starts the file over at its end.
  virtual void setLoop(bool loop) = 0;
  // Delivers records as fast as they are read (the read-percent limit is then not applied).
  virtual void setNoPacing(bool noPacing) = 0;
  // Stops once more than this share of the file was read; 0 = no limit.
  virtual void setReadPercent(int percent) = 0;
  // Not owned: it must outlive the reading, or be cleared first.
  virtual void setListener(Listener* listener) = 0;
  virtual void setListener(std::weak_ptr<Listener> listener) = 0;
  virtual void clearListeners() = 0;
  virtual ~FileReader();

  // The operations below come after the destructor, so that the slots above keep their places
  // for callers built against the interface without them.
  // Paces the records on a time line shared with other readers: a record of time t is due at
  // startMs + (t - originTime) on the kit's millisecond clock (rtc::TimeMillis), one due
  // earlier goes at once. Set before start. Without it the reader's first record and the
  // moment it is read are the origin. (An H.264 file keeps its fixed pace.)
  virtual void setPaceOrigin(int64_t startMs, uint32_t originTime) = 0;
  // The time of the file's first record; false when it has none, or none with a time, or the
  // reading has started.
  virtual bool firstRecordTime(uint32_t* time) = 0;
  // How far the reading got on its records' times, for the listener and for a party that
  // follows several readers: every record of a time before *time has been handed on. In a
  // listener call *time is the time of the record being handed on; while the reader waits for
  // its next record, that record's time. False before the first record was read, and for an
  // H.264 file (its units carry no times).
  virtual bool timeHandedOn(uint32_t* time) = 0;

 protected:
  FileReader();
  FileReader(const FileReader&);
  FileReader& operator=(const FileReader&);
};

// The factories of the two file kinds; what they make are FileReaders.
class QUARNET_API RtpFileReader : public FileReader {
 public:
  // Null when the file cannot be opened. With payloadOnly, RTP packets are delivered without
  // their header and padding.
  static FileReader* create(const char* name, bool payloadOnly);
};

class QUARNET_API H264FileReader : public FileReader {
 public:
  // Null when the file cannot be opened. Units are delivered 30 ms apart.
  static FileReader* create(const char* name);
};
