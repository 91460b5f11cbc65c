/*
 * Moves recording bytes between callers and either a disk file or a buffer in memory. Buffered
 * disk writes go to a journal, while buffered disk reads are served from a ring that is refilled
 * from the file in aligned transfers. The file position counts bytes taken from the file, so what
 * waits in the ring has to be added or given back wherever the reader's own position matters. The
 * memory buffer keeps its state under one lock, grows when a write does not fit, and at its
 * maximum drops its contents and raises a generation count. The stream around it counts opens, so
 * several users can share it.
 */
#include "kpx_stream.h"

#include <algorithm>
#include <cstring>

#include "log_safe_name.h"

// Stores only what fits and returns that number, so the caller must compare it with n. A write
// across the end is split: with capacity 10 and write position 8, five bytes go to 8 and 9, then 0
// to 2, and the position becomes 13 - 10 = 3. The ring has no lock of its own.
uint32_t ByteRing::put(const uint8_t* data, uint32_t n) {
  n = std::min(n, freeBytes());
  uint32_t first = std::min(n, capacity() - wpos_);
  std::memcpy(buf_.get() + wpos_, data, first);
  std::memcpy(buf_.get(), data + first, n - first);
  wpos_ += n;
  if (wpos_ >= capacity()) wpos_ -= capacity();
  used_ += n;
  return n;
}

// The mirror of put: hands out at most what is stored, in the order it was written, and joins the
// two parts when the bytes run across the end.
uint32_t ByteRing::get(uint8_t* out, uint32_t n) {
  n = std::min(n, used_);
  uint32_t first = std::min(n, capacity() - rpos_);
  std::memcpy(out, buf_.get() + rpos_, first);
  std::memcpy(out + first, buf_.get(), n - first);
  rpos_ += n;
  if (rpos_ >= capacity()) rpos_ -= capacity();
  used_ -= n;
  return n;
}

// ---------------------------------------------------------------- KpxFileStream

void KpxFileStream::open(const std::string& name, std::ios_base::openmode mode) {
  close();
  readMode_ = !(mode & std::ios_base::out);
  pos_ = 0;
  fileSize_ = 0;
  // The journal creates or empties the recording itself, so the open mode is not passed on. A
  // failed open drops the journal again, so that the other methods see a plain closed stream.
  if (buffered_ && !readMode_) {
    journal_.reset(new KpxJournal());
    open_ = journal_->open(name, journalPath_);
    if (!open_) journal_.reset();
    return;
  }
  // One fstream serves file after file, and closing it does not clear the error flags the last one
  // left.
  file_.clear();
  file_.open(name, mode);
  open_ = file_.is_open();
  // The size is measured once, here; bytes appended to the file later are not seen by this reader.
  // A failed tellg returns -1 and counts as an empty file.
  if (open_ && readMode_) {
    file_.seekg(0, std::ios_base::end);
    std::streamoff end = file_.tellg();
    fileSize_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    file_.seekg(0, std::ios_base::beg);
  }
  if (buffered_ && readMode_) ring_ = std::make_shared<ByteRing>(kReadRingSize);
  offerReadAhead();
}

void KpxFileStream::close() {
  if (journal_) {
    journal_->close();
    journal_.reset();
  } else if (open_) {
    file_.close();
  }
  open_ = false;
  // Withdrawn before the ring is freed, since this raw pointer does not keep the ring alive. A
  // caller must not hold on to what readAhead returned across a close or a new open.
  readAhead_ = nullptr;
  ring_.reset();
  pos_ = 0;
  fileSize_ = 0;
}

bool KpxFileStream::flush() {
  if (!open_) return false;
  if (journal_) return journal_->flush();
  file_.flush();
  return file_.good();
}

bool KpxFileStream::writeDirect(const uint8_t* data, uint32_t n) {
  if (!file_.good()) {
    KPX_LOG(kWarning) << "stream invalid! can't write";
    return false;
  }
  file_.write(reinterpret_cast<const char*>(data), n);
  // The position moves only if the fstream took the bytes, so size() does not count a failed
  // write. The fstream may still hold them in its own buffer, so a full disk can show only at a
  // later write or at the flush.
  if (file_.good()) pos_ += n;
  return file_.good();
}

bool KpxFileStream::readDirect(uint8_t* data, uint32_t n) {
  file_.read(reinterpret_cast<char*>(data), n);
  // A read cut short by the end of the file fails, yet the position still advances by what was
  // delivered. The read-ahead offer is renewed afterwards because this read may have spoiled the
  // file's state.
  pos_ += static_cast<uint64_t>(file_.gcount());
  offerReadAhead();
  return file_.good();
}

bool KpxFileStream::write(const uint8_t* data, uint32_t n) {
  if (!open_) return false;
  if (readMode_) {
    KPX_LOG(kWarning) << "disk file cann't write if in file!";
    return false;
  }
  // An empty write reports false although nothing went wrong, so callers must not pass 0 when they
  // treat false as a failed stream.
  if (n == 0) return false;
  if (n > kMaxIo) {
    KPX_LOG(kWarning) << " len=" << n << " too bigger len, dropped!";
    return false;
  }
  if (journal_) return journal_->write(data, n);
  return writeDirect(data, n);
}

// Moves at most one transfer's worth from the file into the ring, straight into the ring's
// memory.
bool KpxFileStream::do_readwrite() {
  if (!file_.good()) {
    KPX_LOG(kWarning) << "stream invalid! can't read or write";
    return false;
  }
  uint64_t left = fileSize_ > pos_ ? fileSize_ - pos_ : 0;
  // Up to the next transfer boundary of the file, so that the reads after the first are
  // aligned as the writes were.
  uint32_t n = static_cast<uint32_t>(
      std::min<uint64_t>({left, kReadTransferSize - pos_ % kReadTransferSize, ring_->freeBytes()}));
  KPX_LOG(kVerbose) << "len=" << n << " aval=" << ring_->freeBytes() << " left=" << left;
  while (n > 0) {
    uint32_t span;
    uint8_t* to = ring_->writeSpan(span);
    span = std::min(span, n);
    if (!readDirect(to, span)) return false;
    // The bytes count as readable only after they have arrived. The free space may wrap round the
    // ring's end, in which case a second pass fills the part at the start.
    ring_->commit(span);
    n -= span;
  }
  return file_.good();
}

bool KpxFileStream::read(uint8_t* data, uint32_t n) {
  if (!open_) return false;
  if (!readMode_) {
    KPX_LOG(kWarning) << "disk file cann't read if out file!";
    return false;
  }
  if (n == 0) return false;
  if (n > kMaxIo) KPX_LOG(kWarning) << " len=" << n << " too bigger len!";
  if (buffered_ && ring_) {
    if (n <= ring_->capacity()) {
      // Three transfers at most fill an empty ring: from offset 100 they are 65436, 65536 and 100
      // bytes. The bound of ten only keeps the loop finite.
      for (int i = 0; i < 10 && ring_->used() < n; ++i) {
        if (!do_readwrite()) break;
        if (pos_ >= fileSize_) break;
      }
      // Either all n bytes are delivered or none: on failure the caller's memory is untouched and
      // the ring keeps what it has.
      if (ring_->used() < n) {
        KPX_LOG(kWarning) << "read loop error, clrbuff_ maybe invalid. len:" << n << " buf cap:"
                          << ring_->capacity() << " used:" << ring_->used();
        return false;
      }
      ring_->get(data, n);
      return true;
    }
    // Larger than the ring: give back what was read ahead and read straight from the file.
    uint64_t back = ring_->used();
    ring_->clear();
    // The file is ahead of the reader by what the ring held. With the file at 65536 and 20000
    // bytes unread, the direct read has to start at 45536, or those bytes would be skipped.
    pos_ -= back;
    file_.seekg(static_cast<std::streamoff>(pos_));
    offerReadAhead();
    if (!file_.good()) {
      KPX_LOG(kWarning) << "stream invalid! can't read, offset";
      return false;
    }
    return readDirect(data, n);
  }
  if (!file_.good()) {
    KPX_LOG(kWarning) << "stream invalid! can't read";
    return false;
  }
  return readDirect(data, n);
}

// The file's own end-of-file flag is only raised by a read past the end, which the buffered
// transfers never make; so the end is judged by the bytes that are left.
bool KpxFileStream::eof() {
  if (!open_) return true;
  if (journal_) return false;
  if (!readMode_) return file_.eof();
  return size() == 0;
}

// Reading, this is what is left, including the bytes in the ring: a file of 100000 read up to
// 65536 with 20000 still in the ring gives 34464 + 20000 = 54464. Writing, it is the number of
// bytes written so far.
uint64_t KpxFileStream::size() {
  if (!open_) return 0;
  if (journal_) return journal_->size();
  uint64_t inRing = ring_ ? ring_->used() : 0;
  if (readMode_) return (fileSize_ > pos_ ? fileSize_ - pos_ : 0) + inRing;
  return pos_ + inRing;
}

bool KpxFileStream::expand() {
  KPX_LOG(kError) << "disk file no supported expand.";
  return false;
}

// A recording being written is only ever appended to.
bool KpxFileStream::reset() {
  KPX_LOG(kInfo) << "stream is open = " << open_ << " usebuff = " << buffered_;
  if (journal_) return false;
  if (open_ && ring_) {
    KPX_LOG(kInfo) << "section info len = " << ring_->readPos();
    ring_->clear();
  }
  if (open_) {
    // The flags have to go before the seek: after a failed read the fstream would otherwise refuse
    // to move.
    file_.clear();
    file_.seekg(0);
    pos_ = 0;
  }
  offerReadAhead();
  return file_.good();
}

bool KpxFileStream::seekg(int64_t position, int) {
  KPX_LOG(kInfo) << "stream is open = " << open_ << " offset = " << position;
  if (position < 0 || journal_) return false;
  if (open_) {
    file_.seekg(static_cast<std::streamoff>(position));
    if (file_.good()) pos_ = static_cast<uint64_t>(position);
  }
  offerReadAhead();
  return file_.good();
}

// Unlike reset, this refuses every stream open for writing, not just a journaled one. The ring is
// emptied along with the seek, or old read-ahead would be delivered before the first byte of the
// file.
bool KpxFileStream::rewind() {
  if (!readMode_) {
    KPX_LOG(kWarning) << "disk file cann't rewind if out file!";
    return false;
  }
  if (ring_) ring_->clear();
  file_.clear();
  file_.seekg(0);
  pos_ = 0;
  offerReadAhead();
  return true;
}

// ---------------------------------------------------------------- ClrBuffer

ClrBuffer::ClrBuffer() { KPX_LOG(kInfo) << ""; }

ClrBuffer::~ClrBuffer() { close(); }

// Opening again discards unread bytes and returns to the starting size. The generation is raised
// rather than restarted, so a reader that remembers the old count notices the change.
void ClrBuffer::open() {
  kpxsys::ScopedLock l(&lock_);
  if (ring_) {
    KPX_LOG(kInfo) << "ClrBuffer open all:" << ring_->capacity() << " free:" << ring_->freeBytes();
    ring_.reset();
    status_ = 1002;
  }
  step_ = kStep;
  max_ = kMax;
  ring_ = std::make_shared<ByteRing>(step_);
  ++generation_;
  status_ = 0;
}

void ClrBuffer::close() {
  kpxsys::ScopedLock l(&lock_);
  if (!ring_) return;
  KPX_LOG(kInfo) << "ClrBuffer close all:" << ring_->capacity() << " used:" << ring_->used()
                 << " free:" << ring_->freeBytes();
  ring_.reset();
  status_ = 1002;
}

// Either the whole write goes in or nothing does: a partly stored item would leave the
// reader parsing payload bytes as item headers.
bool ClrBuffer::write(const uint8_t* data, uint32_t length) {
  kpxsys::ScopedLock l(&lock_);
  if (!ring_) return false;
  if (ring_->freeBytes() < length) {
    KPX_LOG(kWarning) << "need size=" << length << ",has=" << ring_->freeBytes()
                      << " expand=" << ring_->capacity() + step_;
    uint32_t gen = generation_;
    // Grows step by step: with 8 MiB of capacity, 1 MiB free and 10 MiB to store, it passes 16 MiB
    // (9 free) and stops at 24 MiB (17 free).
    while (ring_->freeBytes() < length) {
      if (!expand_no_lock()) {
        KPX_LOG(kError) << "error: circular buffer expand failed.";
        status_ = 1015;
        return false;
      }
      // A changed generation means the maximum was reached and the ring started afresh at 8 MiB.
      // If the write does not fit even then, it is given up; without this exit a write larger than
      // 64 MiB would grow and restart the ring forever.
      if (generation_ != gen && ring_->freeBytes() < length) break;
    }
    if (ring_->freeBytes() < length) {
      KPX_LOG(kError) << "put error. need size=" << length << ",ret=0";
      status_ = 1001;
      return false;
    }
  }
  uint32_t moved = ring_->put(data, length);
  if (moved != length) {
    KPX_LOG(kError) << "put error. need size=" << length << ",ret=" << moved;
    status_ = 1001;
    return false;
  }
  if (ring_->freeBytes() == 0) KPX_LOG(kWarning) << "full.";
  status_ = 0;
  return true;
}

bool ClrBuffer::read(uint8_t* data, uint32_t length) {
  kpxsys::ScopedLock l(&lock_);
  if (!ring_) return false;
  // Too few bytes is no error: nothing is taken and the status stays as it was, so a reader may
  // try again once the writer has added more.
  if (ring_->used() < length) {
    KPX_LOG(kWarning) << "need size=" << length << ",has=" << ring_->used();
    return false;
  }
  uint32_t moved = ring_->get(data, length);
  if (moved != length) {
    KPX_LOG(kError) << "get error. need size=" << length << ",ret=" << moved;
    status_ = 1001;
    return false;
  }
  status_ = 0;
  return true;
}

bool ClrBuffer::expand_no_lock() {
  if (ring_ && ring_->capacity() < max_) {
    // The bytes move over in reading order and start at position 0 of the larger ring, so a
    // wrapped ring becomes contiguous. The larger ring always has room for them, which is why the
    // result of put is not checked.
    auto bigger = std::make_shared<ByteRing>(ring_->capacity() + step_);
    uint8_t chunk[1024];
    while (ring_->used() > 0) {
      uint32_t n = ring_->get(chunk, sizeof chunk);
      bigger->put(chunk, n);
    }
    ring_ = bigger;
    return true;
  }
  if (ring_) KPX_LOG(kWarning) << "memo stream reach max capacity:" << max_ << " reset memo stream.";
  ring_ = std::make_shared<ByteRing>(step_);
  // The unread bytes are gone, and this count is the only sign the reader gets of it.
  ++generation_;
  return true;
}

bool ClrBuffer::expand() {
  kpxsys::ScopedLock l(&lock_);
  return expand_no_lock();
}

// Like the getters below, this locks for one answer only, which may be outdated by the time the
// caller uses it; read and write therefore check again under their own lock.
uint64_t ClrBuffer::capacity() {
  kpxsys::ScopedLock l(&lock_);
  return ring_ ? ring_->capacity() : 0;
}
uint64_t ClrBuffer::used() {
  kpxsys::ScopedLock l(&lock_);
  return ring_ ? ring_->used() : 0;
}
uint64_t ClrBuffer::freeBytes() {
  kpxsys::ScopedLock l(&lock_);
  return ring_ ? ring_->freeBytes() : 0;
}
// Drops the unread bytes but keeps the grown capacity, and leaves the generation unchanged.
void ClrBuffer::clear() {
  kpxsys::ScopedLock l(&lock_);
  if (ring_) ring_->clear();
}
bool ClrBuffer::hasRing() {
  kpxsys::ScopedLock l(&lock_);
  return ring_ != nullptr;
}
int ClrBuffer::status() {
  kpxsys::ScopedLock l(&lock_);
  return status_;
}
uint32_t ClrBuffer::generation() {
  kpxsys::ScopedLock l(&lock_);
  return generation_;
}

// ---------------------------------------------------------------- KpxClrbufStream

KpxClrbufStream::~KpxClrbufStream() {
  buffer_.close();
  name_.clear();
}

void KpxClrbufStream::open(const std::string& name, std::ios_base::openmode) {
  KPX_LOG(kInfo) << "filename=" << logSafeName(name) << " clrbuff=" << static_cast<const void*>(&buffer_);
  kpxsys::ScopedLock l(&countLock_);
  // Only the first open creates the buffer; later ones join it and keep its bytes and name.
  // countLock_ is taken before the buffer's own lock, and that order must stay.
  if (openCount_++ == 0) {
    name_ = name;
    buffer_.open();
  }
}

void KpxClrbufStream::close() {
  kpxsys::ScopedLock l(&countLock_);
  // A close without a buffer is ignored, so a surplus one cannot push the count below zero. After
  // two opens the first close only lowers the count to 1, and the second frees the buffer.
  if (!buffer_.hasRing()) return;
  if (--openCount_ < 1) {
    openCount_ = 0;
    buffer_.close();
    name_.clear();
  }
}
