#pragma once
// The writing side of a recording's media stream. An item is in the system the moment the
// writer acknowledges it, so that a killed recorder loses nothing it acknowledged, yet there is
// no system call per item: items are copied into a journal, a small file in the recording's
// cache folder mapped into memory, whose pages belong to the system and outlive the process.
// The journal's bytes move into the recording in whole 64 KiB pieces, as a plain sequential
// write would; the recording's disk space is reserved ahead, so that a full disk or a file-size
// limit refuses an item before it is acknowledged instead of losing it afterwards. A restore
// puts the acknowledged bytes that never reached the recording in place (`replay`).
//
// Without a journal file (no cache folder, a file system that cannot map it or reserve space)
// every acknowledged item goes to the recording with a write of its own instead.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KpxJournal {
 public:
  // Bytes the journal holds; a larger write goes to the recording straight away.
  static constexpr uint32_t kCapacity = 131072;
  // The recording grows in pieces of this size at offsets that are multiples of it: the page
  // cache keeps such a file in large pages, which read back much faster than small ones.
  static constexpr uint32_t kPiece = 65536;
  // Disk space reserved in the recording at a time.
  static constexpr uint64_t kReserveStep = 4194304;

  KpxJournal() = default;
  ~KpxJournal() { close(); }
  KpxJournal(const KpxJournal&) = delete;
  KpxJournal& operator=(const KpxJournal&) = delete;

  // Creates (or empties) the recording and, when journalPath is not empty, the journal; false
  // when the recording cannot be created. Disk space is reserved reserveStep bytes at a time.
  bool open(const std::string& recording, const std::string& journalPath, uint64_t reserveStep = kReserveStep);
  // Appends n bytes; false, and the stream bad from then on, when the disk or the file-size
  // limit has no room for them or the system refuses them.
  bool write(const uint8_t* data, uint32_t n);
  // Makes everything written so far survive a killed process; false on a bad stream.
  bool commit();
  // Commits and moves everything written so far into the recording itself.
  bool flush();
  // Flushes, gives back the space reserved past the end and removes the journal. A stream
  // that went bad keeps what was committed and nothing after it (what reached the file, when
  // nothing was committed).
  void close();
  bool isOpen() const { return fd_ >= 0; }
  bool good() const { return fd_ >= 0 && !failed_; }
  uint64_t size() const { return end_; }

  // Puts the committed bytes that a killed writer's recording lacks into it from the journal.
  // The bytes put, 0 when none were missing (or there is no journal), -1 when the journal or
  // the recording cannot be used.
  static int64_t replay(const std::string& journalPath, const std::string& recording);
  // The bytes a killed writer acknowledged, as replay would make the recording, read without
  // changing either file; false when the journal or the recording cannot be used.
  static bool readAcknowledged(const std::string& journalPath, const std::string& recording, std::string& out);

 private:
  struct Header;
  // Reads a journal file whole: 1 with its header and bytes, 0 when there is none to use (no
  // file, killed before its header was there), -1 when it is no journal this program wrote.
  static int load(const std::string& journalPath, Header& h, std::vector<uint8_t>& journal);
  bool mapJournal(const std::string& path);
  void unmapJournal(bool remove);
  bool reserve(uint64_t to);
  // Writes the journal's bytes up to the recording offset `to` into the recording.
  bool moveOut(uint64_t to);
  bool fail();

  int fd_ = -1;
  bool failed_ = false;
  // Whether acknowledged bytes may wait in the journal: it is a mapped file and the
  // recording's space can be reserved ahead.
  bool journaled_ = false;
  std::string journalPath_;
  uint8_t* map_ = nullptr;                 // the mapped journal file, or null
  std::unique_ptr<uint8_t[]> memory_;      // the journal's place when it is not a file
  Header* header_ = nullptr;
  uint8_t* ring_ = nullptr;                // recording offset x is at ring_[x % kCapacity]
  uint64_t written_ = 0;                   // bytes the recording holds
  uint64_t committed_ = 0;                 // bytes acknowledged
  uint64_t end_ = 0;                       // bytes written
  uint64_t reserved_ = 0;                  // disk space the recording is sure of
  uint64_t fileLimit_ = ~0ull;             // the process's file-size limit
  uint64_t reserveStep_ = kReserveStep;
};
