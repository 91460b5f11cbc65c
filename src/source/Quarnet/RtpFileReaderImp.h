#pragma once
// The readers behind RtpFileReader::create and H264FileReader::create. Kept in a header of
// their own so that tests can drive the pacing with a fake clock and sleep.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RtpDumpFile.h"
#include "rtc/rtp/rtp_header_parser.h"
#include "rtc_base/thread.h"

class FileReaderImp : public FileReader, public rtc::Runnable {
 public:
  using SleepFn = std::function<void(int ms)>;

  // bufferSize: the largest record (or unit) a reader of that kind hands out.
  FileReaderImp(std::FILE* file, const char* kind, int bufferSize);
  ~FileReaderImp() override;

  bool start() override;
  void stop() override;
  bool isRunning() override { return started_.load(); }
  void waitForEnd() override;
  void setLoop(bool loop) override;
  void setNoPacing(bool noPacing) override { noPacing_ = noPacing; }
  void setReadPercent(int percent) override { readPercent_ = percent; }
  void setListener(Listener* listener) override;
  void setListener(std::weak_ptr<Listener> listener) override;
  void clearListeners() override;
  void setPaceOrigin(int64_t startMs, uint32_t originTime) override;
  bool firstRecordTime(uint32_t*) override { return false; }
  bool timeHandedOn(uint32_t* time) override;

  void Run(rtc::Thread* thread) override;

  // How the worker sleeps (pacing, idling); set before start.
  void setSleepForTesting(SleepFn sleep) { sleep_ = std::move(sleep); }
  int unitsDelivered() const { return units_.load(); }

 protected:
  // One record (or unit) into buf, which holds *len bytes; *len becomes its length.
  virtual bool readRecord(uint8_t* buf, int* len) = 0;
  virtual void deliver(const uint8_t* buf, int len) = 0;
  // Waits until the next record is due; true ends the reading.
  virtual bool waitsomets_break() = 0;
  // Waits until the first record read is due; false when the reader was stopped meanwhile.
  virtual bool waitForFirst() { return true; }
  int bufferSize() const { return bufferSize_; }

  // Calls f on each listener outside the lock.
  void forEachListener(const std::function<void(Listener&)>& f);
  // Ends the worker and waits for it (unless called on it). Every reader's destructor calls
  // it first, so that the worker never runs into a half-destroyed reader.
  void shutdown();
  // Sleeps ms in slices, so that stop is not held up by a long pause; false once stopped.
  bool pause(int64_t ms);
  bool keepRunning() const { return keepRunning_.load(); }
  // Every record before this time was handed on (timeHandedOn); the worker sets it before it
  // hands a record on and before it waits for the next one.
  void setHandedOn(uint32_t time) { handedOn_ = kHandedOnSet | time; }
  // Started now or before: the file is the worker's.
  bool startedOnce() const { return started_.load() || finished_.load(); }

  // setPaceOrigin's values; set before start, read by the worker.
  bool paceOriginSet_ = false;
  int64_t paceStartMs_ = 0;
  uint32_t paceOriginTime_ = 0;

  std::FILE* file_ = nullptr;
  // Whether the reader starts the file over at its end (setLoop); read by the worker.
  std::atomic<bool> loop_{false};
  std::atomic<int> units_{0};
  static constexpr uint64_t kHandedOnSet = uint64_t(1) << 32;
  // kHandedOnSet with the time in the low bits; 0 before the first record was read.
  std::atomic<uint64_t> handedOn_{0};
  // Set when the file was started over and no record has come since: a second start-over
  // then means the file has nothing to give, and reading ends instead of spinning.
  bool rewoundEmpty_ = false;
  std::string logName_;

 private:
  void release();

  const int bufferSize_;
  // Guards the listeners between the host and the worker. keepRunning_, started_ and
  // finished_ are atomics read without it, but their changes that a waiter must not miss are
  // made under it before changed_ is signalled.
  std::mutex lock_;
  std::condition_variable changed_;
  // guarded by lock_:
  Listener* listener_ = nullptr;
  std::weak_ptr<Listener> weakListener_;

  std::unique_ptr<rtc::Thread> worker_;
  std::atomic<bool> keepRunning_{true};
  std::atomic<bool> noPacing_{false};
  std::atomic<bool> progressOff_{false};
  std::atomic<int> readPercent_{0};
  std::vector<uint8_t> buffer_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  int64_t fileSize_ = 1;
  int64_t bytesRead_ = 0;
  int countdown_ = 10;
  SleepFn sleep_;
};

class RtpFileReaderImp final : public FileReaderImp {
 public:
  static constexpr int kBufferSize = 2048;
  RtpFileReaderImp(std::FILE* file, bool payloadOnly);
  ~RtpFileReaderImp() override { shutdown(); }

  bool firstRecordTime(uint32_t* time) override;

 private:
  bool readRecord(uint8_t* buf, int* len) override;
  void deliver(const uint8_t* buf, int len) override;
  bool waitsomets_break() override;
  bool waitForFirst() override;
  // When a record of this time is due (ms of the kit's clock); the first call anchors the
  // reader's time line, unless a shared origin was set.
  int64_t dueMs(uint32_t time);
  // Sleeps until due; false once stopped.
  bool waitUntil(int64_t due, uint32_t time);
  bool readHeader();
  bool rewind();
  void payloadMode(uint8_t* buf, int* len);

  // The fields before a record's packet: its length, its kind and its time in ms.
  struct RecordHeader {
    uint32_t length = 0;
    uint8_t kind = 0;
    uint32_t time = 0;
  };

  // The header read ahead (pending_ while its record is still to be read), and that of the
  // record last handed out.
  RecordHeader next_;
  bool pending_ = false;
  RecordHeader delivered_;
  uint32_t previousSynthetic_ = 0;
  // The pacing's anchor: the record time anchorTime_ is due at anchorMs_. Records are timed
  // from it, not from the record before, so that the waits' overshoots do not add up.
  bool anchored_ = false;
  int64_t anchorMs_ = 0;
  uint32_t anchorTime_ = 0;
  // The file was started over (loop): its times start again.
  bool startedOver_ = false;
  bool payloadOnly_;
  // Reads the packets' headers in payload mode; null otherwise.
  std::unique_ptr<webrtc::RtpHeaderParser> parser_;
  int packets_ = 0;
  uint16_t previousSeq_ = 0;
};

class H264FileReaderImp final : public FileReaderImp {
 public:
  static constexpr int kBufferSize = 262144;
  explicit H264FileReaderImp(std::FILE* file);
  ~H264FileReaderImp() override { shutdown(); }

 private:
  bool readRecord(uint8_t* buf, int* len) override;
  void deliver(const uint8_t* buf, int len) override;
  bool waitsomets_break() override;
  // Offset of the start code of the first unit at or after from (its 4-byte form when one
  // zero more precedes the 3-byte one), or -1.
  int findStart(int from) const;
  bool fill();

  std::vector<uint8_t> scan_;
  int fill_ = 0;
  bool atEnd_ = false;
};
