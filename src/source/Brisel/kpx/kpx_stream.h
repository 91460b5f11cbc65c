#pragma once
// Byte streams behind recording files: a buffered disk file and a growing circular buffer in
// memory, both behind one interface so the file object does not care which it writes to.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "kpx_journal.h"
#include "kpx_sys.h"

// A fixed-capacity byte ring; puts and gets move as many bytes as fit or are there.
class ByteRing {
 public:
  // The bytes are not cleared first: only written ones are ever read, and a reader opens many
  // small recordings, each of which would otherwise pay for zeroing and touching the whole ring.
  explicit ByteRing(uint32_t capacity) : buf_(new uint8_t[capacity]), capacity_(capacity) {}
  uint32_t capacity() const { return capacity_; }
  uint32_t used() const { return used_; }
  uint32_t freeBytes() const { return capacity() - used_; }
  uint32_t readPos() const { return rpos_; }
  uint32_t put(const uint8_t* data, uint32_t n);
  uint32_t get(uint8_t* out, uint32_t n);
  void clear() { rpos_ = wpos_ = used_ = 0; }
  // Direct access for transfers, so that file bytes need no extra copy: the contiguous free
  // (or filled) bytes at the write (or read) position, then how many were used.
  uint8_t* writeSpan(uint32_t& contiguous) {
    contiguous = std::min(freeBytes(), capacity() - wpos_);
    return buf_.get() + wpos_;
  }
  void commit(uint32_t n) {
    wpos_ += n;
    if (wpos_ >= capacity()) wpos_ -= capacity();
    used_ += n;
  }
  const uint8_t* readSpan(uint32_t& contiguous) const {
    contiguous = std::min(used_, capacity() - rpos_);
    return buf_.get() + rpos_;
  }
  void consume(uint32_t n) {
    rpos_ += n;
    if (rpos_ >= capacity()) rpos_ -= capacity();
    used_ -= n;
  }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t capacity_;
  uint32_t rpos_ = 0, wpos_ = 0, used_ = 0;
};

class KpxStream {
 public:
  virtual ~KpxStream() = default;
  virtual void open(const std::string& name, std::ios_base::openmode mode) = 0;
  virtual void close() = 0;
  virtual bool write(const uint8_t* data, uint32_t length) = 0;
  virtual bool read(uint8_t* data, uint32_t length) = 0;
  virtual bool isOpen() = 0;
  virtual bool good() = 0;
  virtual bool eof() = 0;
  virtual uint64_t freeCapacity() = 0;
  virtual uint64_t size() = 0;
  virtual bool expand() = 0;
  virtual bool reset() = 0;
  virtual bool seekg(int64_t position, int origin = 0) = 0;
  // The bytes the stream has read ahead, for a reader that takes whole records where they lie
  // (readSpan, consume) without a call into the stream for each; null when it keeps none.
  ByteRing* readAhead() const { return readAhead_; }
  // Counts the times the stream dropped what it held; a reader that notices a change knows its
  // position inside an item is meaningless. Disk streams never drop data.
  virtual uint32_t generation() { return 0; }
  // Hands everything written so far to the file itself; false when that failed (disk full,
  // file too large). Streams that hold everything in memory have nothing to hand over.
  virtual bool flush() { return good(); }
  // Makes everything written so far survive a killed process, which may take no system call
  // (a disk stream's journal); false when it cannot (disk full, file too large). A flush
  // unless the stream knows better.
  virtual bool commit() { return flush(); }

 protected:
  ByteRing* readAhead_ = nullptr;
};

// Written buffered (the recording's media), the bytes go through a journal (KpxJournal) and the
// file grows in aligned pieces of kTransferSize; read buffered, they come through a ring.
class KpxFileStream : public KpxStream {
 public:
  static constexpr uint32_t kTransferSize = KpxJournal::kPiece;
  static constexpr uint32_t kMaxIo = 4194304;
  // A reader's ring, and the most one transfer moves from the file into it.
  static constexpr uint32_t kReadRingSize = 131072;
  static constexpr uint32_t kReadTransferSize = 65536;

  explicit KpxFileStream(bool buffered) : buffered_(buffered) {}
  ~KpxFileStream() override { close(); }

  // Where a buffered stream opened for writing keeps what it acknowledged until the file has
  // it; set before the open. Empty: in memory, and every commit then writes to the file.
  void setJournal(const std::string& path) { journalPath_ = path; }

  void open(const std::string& name, std::ios_base::openmode mode) override;
  void close() override;
  bool write(const uint8_t* data, uint32_t length) override;
  bool read(uint8_t* data, uint32_t length) override;
  bool isOpen() override { return open_; }
  bool good() override { return journal_ ? journal_->good() : open_ && file_.good(); }
  bool eof() override;
  uint64_t freeCapacity() override { return ~0ull; }
  uint64_t size() override;
  bool expand() override;
  bool reset() override;
  bool seekg(int64_t position, int origin = 0) override;
  bool rewind();
  bool flush() override;
  bool commit() override { return journal_ ? journal_->commit() : flush(); }
  uint64_t filePosition() const { return pos_; }

 private:
  bool do_readwrite();
  // Read-ahead is offered while the file reads well: once it failed, a reader gets no more
  // items than it would through read.
  void offerReadAhead() { readAhead_ = readMode_ && open_ && file_.good() ? ring_.get() : nullptr; }
  bool writeDirect(const uint8_t* data, uint32_t n);
  bool readDirect(uint8_t* data, uint32_t n);

  std::fstream file_;
  bool open_ = false;  // file_.is_open(), kept here because the reader asks for every item
  uint64_t fileSize_ = 0;
  uint64_t pos_ = 0;  // file position, kept here so size() needs no system call
  bool readMode_ = false;
  bool buffered_;
  std::shared_ptr<ByteRing> ring_;  // reading
  std::string journalPath_;
  std::unique_ptr<KpxJournal> journal_;  // writing buffered
};

// The growing circular buffer of a memory recording: starts at 8 MiB, grows by 8 MiB up to
// 64 MiB, then starts afresh.
class ClrBuffer {
 public:
  static constexpr uint32_t kStep = 8388608;
  static constexpr uint32_t kMax = 67108864;

  ClrBuffer();
  ~ClrBuffer();
  void open();
  void close();
  bool write(const uint8_t* data, uint32_t length);
  bool read(uint8_t* data, uint32_t length);
  // Expects lock_ held.
  bool expand_no_lock();
  bool expand();
  uint64_t capacity();
  uint64_t used();
  uint64_t freeBytes();
  void clear();
  bool hasRing();
  int status();
  uint32_t generation();

 private:
  kpxsys::Lock lock_;
  // guarded by lock_:
  std::shared_ptr<ByteRing> ring_;
  int status_ = 1002;
  uint32_t step_ = kStep;
  uint32_t max_ = kMax;
  uint32_t generation_ = 0;
};

class KpxClrbufStream : public KpxStream {
 public:
  ~KpxClrbufStream() override;
  void open(const std::string& name, std::ios_base::openmode mode) override;
  void close() override;
  bool write(const uint8_t* data, uint32_t length) override { return buffer_.write(data, length); }
  bool read(uint8_t* data, uint32_t length) override { return buffer_.read(data, length); }
  bool isOpen() override { return buffer_.hasRing(); }
  bool good() override { return buffer_.hasRing() && buffer_.status() == 0; }
  bool eof() override { return !buffer_.hasRing() || buffer_.used() == 0; }
  uint64_t freeCapacity() override { return buffer_.freeBytes(); }
  uint64_t size() override { return buffer_.used(); }
  bool expand() override { return buffer_.expand(); }
  bool reset() override {
    buffer_.clear();
    return true;
  }
  bool seekg(int64_t, int = 0) override { return true; }
  uint32_t generation() override { return buffer_.generation(); }
  const std::string& name() const { return name_; }

 private:
  ClrBuffer buffer_;
  std::string name_;
  kpxsys::Lock countLock_;
  int16_t openCount_ = 0;  // guarded by countLock_
};
