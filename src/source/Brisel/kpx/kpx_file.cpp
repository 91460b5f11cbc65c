/*
 * Keeps a recording's metadata, media items, layout events and media formats in memory, and turns
 * these tables into stream bytes and back. open() prepares the object and close() empties it for
 * another recording. Additions are checked against the room before the media area, stored, counted
 * in the table's byte total and marked in its section record; the readers rebuild the same totals.
 * Reading needs an order: the header, then the media items, then the layout events, since each
 * step uses what the one before filled in. Methods take lock_ again while their callers hold it,
 * so it must be re-entrant.
 */
#include "kpx_file.h"
#include "video_source_jitter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/codec/audio_codec_inst.h"
#include "comm/arg_check.h"
#include "comm/comm_utils.h"
#include "kpx_bytes.h"
#include "kpx_layout.h"
#include "log_safe_name.h"

namespace {
// Atomic because each object has a lock_ of its own, and no lock is shared between two objects
// that are made or destroyed at once.
std::atomic<int> g_liveCount{0};
// Only ever counts up, so an index in the log is not given to a second object when the first is
// gone.
std::atomic<int> g_lastIndex{0};

// How a plain reader of stream bytes fails: any short read makes the record invalid.
bool readExact(KpxStream& s, uint8_t* out, uint32_t n) { return n == 0 || s.read(out, n); }

// A record is built in memory and handed to the stream in one write.
bool writeBlock(KpxStream& s, const std::string& b) {
  // The test of good() after the write also catches a stream that accepted the bytes but is in a
  // failed state.
  return s.write(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size())) && s.good();
}

// The metadata, media-id and layout sections are tables: a 16-bit entry count, then the
// entries. A table is written in one block.
constexpr uint32_t kTableCountBytes = 2;
// The media-format section is a table of one format byte for each kind of media.
constexpr uint8_t kMediaKinds = 3;

// The count is cut to 16 bits, so no table may hold more than 65535 entries. The add methods and
// takeLayoutLog() refuse or stop at that number, and a table that was read cannot exceed it.
template <class Entries, class PutEntry>
bool writeTable(KpxStream& s, const Entries& entries, PutEntry putEntry) {
  std::string b;
  kpx::putU16(b, static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) putEntry(b, e);
  return writeBlock(s, b);
}

// Reads a table's count, then each entry through readEntry, which returns false on a short
// read; any short read makes the table invalid.
template <class ReadEntry>
bool readTable(KpxStream& s, ReadEntry readEntry) {
  uint8_t n[kTableCountBytes];
  if (!readExact(s, n, kTableCountBytes)) return false;
  const uint16_t count = kpx::getU16(n);
  // Entries have no length in front of them, so after one failed entry the start of the next is
  // unknown and the loop has to stop.
  for (uint32_t i = 0; i < count; ++i)
    if (!readEntry()) return false;
  return s.good();
}

// The layout events whose value starts with the media id they concern.
bool carriesMediaId(const std::string& type) {
  return type == "video-add" || type == "video-rmv" || type == "audio-add" || type == "audio-rmv";
}

std::string byteSize(uint64_t bytes) { return vexo::byteSizeToString(bytes); }
std::string duration(uint32_t ms) { return vexo::durationToString(ms); }
}  // namespace

// Sums the counters over the media kinds. The written and read parts appear only when their item
// count is not zero, so a file that is only read shows no "w:" part. The detailed form adds one
// group for each kind that has a nonzero counter.
std::string IKpxFile::toString(const Stats& st, bool detailed) {
  std::string out = "kpx:[file:" + byteSize(st.size) + " " + duration(st.duration);
  if (st.capacity) out += " cap:" + byteSize(st.capacity);
  uint64_t wb = 0, rb = 0;
  uint32_t wi = 0, ri = 0;
  for (const auto& k : st.kinds) {
    wb += k.wbytes;
    wi += k.witems;
    rb += k.rbytes;
    ri += k.ritems;
  }
  if (wi) out += " w:" + byteSize(wb) + " " + std::to_string(wi);
  if (ri) out += " r:" + byteSize(rb) + " " + std::to_string(ri);
  if (detailed) {
    for (int i = 0; i < 3; ++i) {
      const auto& k = st.kinds[i];
      if (!k.wbytes && !k.witems && !k.rbytes && !k.ritems) continue;
      out += std::string(" ") + vexo::mediaTypeLetter(i) + "{w:" + byteSize(k.wbytes) + " " +
             std::to_string(k.witems) + " r:" + byteSize(k.rbytes) + " " + std::to_string(k.ritems) + "}";
    }
  }
  return out + "]";
}

void CKpxBasefile::onReadTime(uint32_t) {}

std::string CKpxfile::__MediaItem::toString() const {
  char buf[512];
  // The screen mark wins over the kind. snprintf cuts the text at 511 characters plus the
  // terminator, so a very long media id shortens the log line and cannot overrun buf.
  std::snprintf(buf, sizeof buf, "id:%s ssrc:%u pkt:%u %s", mid.c_str(), ssrc, itemsWritten,
                screen ? "screen" : (kind == 2 ? "video" : "audio"));
  return buf;
}

CKpxfile::CKpxfile() : index_(++g_lastIndex) {
  ++g_liveCount;
  mixCodec_ = vexo::defaultAudioCodecInst();
  // Gives mediaFormats_ its three elements; setMediaFormat() and getMediaFormat() index it without
  // looking at its size.
  resetMediaFormats();
}

CKpxfile::~CKpxfile() { --g_liveCount; }  // out of line: the RTP parser is complete here

int CKpxfile::liveCount() { return g_liveCount.load(); }

std::string CKpxfile::versionString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ver: %d.%d", header_.major, header_.minor);
  return buf;
}

// Sets every kind back to format 0 and lifts the lock that ensureMediaFormatsWritten() puts on the
// formats, so the next recording can choose its own.
void CKpxfile::resetMediaFormats() {
  mediaFormats_.assign(kMediaKinds, 0);
  formatsLocked_ = false;
  formatsRead_ = false;
}

void CKpxfile::resetTables() {
  kpxsys::ScopedLock l(&lock_);
  header_ = KpxHeader();
  sections_.clear();
  metadata_.clear();
  items_.clear();
  layouts_.clear();
  // An empty table still takes its two count bytes in the file, so the totals start at 2 and not
  // at 0.
  metaBytes_ = midBytes_ = layoutBytes_ = kTableCountBytes;
}

// Opens a recording for reading or writing and returns 0 or an error code. A recording still open
// on this object is closed first. The per-recording state is reset before openStream(), so
// whatever openStream() loads into the tables is kept.
int CKpxfile::open(const std::string& name, bool read) {
  if (name.empty()) {
    KPX_LOG(kError) << "invalid filename:" << logSafeName(name);
    return kKpxInvalidParam;
  }
  KPX_LOG(kInfo) << (read ? "read" : "write") << " idx:" << index_ << " cnt:" << g_liveCount.load()
                 << " filename=" << logSafeName(name);
  // Must come before name_ and readMode_ are set: close() logs the old name, and onClose() has to
  // run in the old mode.
  if (opened_) close();
  {
    kpxsys::ScopedLock l(&lock_);
    name_ = name;
    readMode_ = read;
    pendingLen_ = 0;
    pendingHead_ = false;
    readBroken_ = false;
    // The times of a recording opened before on this object are not this one's: its first
    // item read, its last and its first written start afresh (read or write alike).
    firstItemClock_ = 0;
    firstItemSet_ = false;
    firstReadTime_ = 0;
    firstReadSet_ = false;
    lastReadTime_ = 0;
    resetMediaFormats();
  }
  openStream();
  if (!stream().isOpen()) {
    opened_ = false;
    KPX_LOG(kError) << "open failed. filename=" << logSafeName(name);
    return kKpxOpenFailed;
  }
  opened_ = true;
  if (read) {
    kpxsys::ScopedLock l(&lock_);
    // Looks at metadata_ as it stands after openStream(). Only the text "1" switches a setting on,
    // which is what setAudioMixed() stores.
    auto it = metadata_.find("audiomixed");
    if (it != metadata_.end()) audioMixed_ = it->second == "1";
    it = metadata_.find("audioenaac");
    if (it != metadata_.end()) audioAac_ = it->second == "1";
  } else {
    {
      kpxsys::ScopedLock l(&lock_);
      header_ = KpxHeader();
      for (auto& k : stats_.kinds) k.wbytes = k.witems = 0;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, kpxsys::unixSeconds());
    // Called with lock_ released, since addMetaData() may call back into user code. The value is
    // the Unix time in whole seconds, written as decimal text.
    addMetaData("starttime", buf);
  }
  readGeneration_ = stream().generation();
  writeWarnPending_ = readWarnPending_ = true;
  return 0;
}

// Ends the recording and clears the object for reuse; a second call returns at once. The order
// matters: the mixer stops first, onClose() then runs while the header, tables and mode are still
// in place, and only after that is everything reset.
void CKpxfile::close() {
  if (!opened_) return;
  // Cleared first, so that dataSize() and getStats() no longer ask the stream for its size while
  // it is being closed.
  opened_ = false;
  KPX_LOG(kInfo) << "begin... idx:" << index_ << " cnt:" << g_liveCount.load() << " filename=" << logSafeName(name_) << " "
                 << IKpxFile::toString(stats_, true);
  stopAudioMixer();
  onClose();
  readMode_ = false;
  uint32_t span;
  {
    kpxsys::ScopedLock l(&lock_);
    KPX_LOG(kInfo) << "file media infos: size=" << items_.size();
    for (const auto& it : items_) KPX_LOG(kInfo) << "\titem: " << it.toString();
    // Taken before resetTables() wipes the header. Unsigned subtraction stays right when the
    // 32-bit clock wraps: a first time of 4294967000 and a last of 704 give 1000 ms.
    span = header_.lastTime - header_.firstTime;
    resetTables();
    resetMediaFormats();
    layoutCb_ = nullptr;
    layoutCbSet_ = false;
    deliveredLayout_ = 0;
    firCb_ = nullptr;
    nackCb_ = nullptr;
    tmmbrCb_ = nullptr;
    sub_ = SubLevel();
    stats_ = Stats{};
    screenW_ = screenH_ = 0;
    rtpParser_.reset();
    videoIsRtp_ = false;
    pendingLen_ = 0;
    pendingHead_ = false;
    // setAudioMixed() refuses AAC while this clock is set, so it must not carry over to the next
    // recording.
    mixClock_ = nullptr;
  }
  KPX_LOG(kInfo) << "end. span: " << duration(span);
}

uint64_t CKpxfile::dataSize() {
  if (!opened_) return 0;
  kpxsys::ScopedLock l(&lock_);
  return stream().size();
}

IKpxFile::Stats CKpxfile::getStats() {
  kpxsys::ScopedLock l(&lock_);
  // The bytes the stream holds are asked for when wanted, not with every item read.
  if (opened_) stats_.size = stream().size();
  return stats_;
}

// ------------------------------------------------------------------ records

// A count above the limit fails the field without consuming it; the section readers then
// give up on the whole section rather than parse on from the middle of the text.
bool CKpxfile::readStr16(KpxStream& s, std::string& out) {
  // Reads a 16-bit byte count and then that many bytes of text.
  uint8_t n[2];
  if (!readExact(s, n, 2)) return false;
  uint16_t count = kpx::getU16(n);
  if (count > kTextMax) {
    KPX_LOG(kWarning) << "text field too long: " << count;
    return false;
  }
  out.resize(count);
  // With a count of zero readExact() succeeds without touching the stream, and out is left empty.
  return readExact(s, reinterpret_cast<uint8_t*>(&out[0]), count);
}

// Writes the fixed fields, the optional ones and a five-byte record for each section. With both
// optional parts the fixed size is 4 + 2 + 16 + 16 + 8 + 2 = 48 bytes, the figure
// headerAndSectionsBytes() uses. readHeader() has to take the fields in the same order and under
// the same conditions.
bool CKpxfile::writeHeader(KpxStream& s) {
  if (!s.good()) return false;
  kpxsys::ScopedLock l(&lock_);
  std::string b;
  b.append(header_.magic, 4);
  kpx::putU8(b, static_cast<uint8_t>(header_.major));
  kpx::putU8(b, static_cast<uint8_t>(header_.minor));
  b.append(reinterpret_cast<const char*>(header_.reserved), 16);
  if (header_.hasTimes()) {
    kpx::putU64(b, static_cast<uint64_t>(header_.startTime));
    kpx::putU32(b, header_.firstTime);
    kpx::putU32(b, header_.lastTime);
  }
  if (header_.hasDataOffset()) kpx::putU64(b, static_cast<uint64_t>(header_.dataOffset));
  kpx::putU16(b, static_cast<uint16_t>(sections_.size()));
  for (const auto& e : sections_) {
    kpx::putU8(b, e.first);
    kpx::putU16(b, e.second.changed ? 1 : 0);
    kpx::putU16(b, e.second.length);
  }
  return writeBlock(s, b);
}

// Parses into the local h and copies it to header_ only at the end, so a header that is cut short
// leaves the former header_ in place. sections_ has no such copy and is cleared once its count has
// been read.
bool CKpxfile::readHeader(KpxStream& s) {
  if (!s.good()) return false;
  kpxsys::ScopedLock l(&lock_);
  uint8_t b[24];
  if (!readExact(s, b, 4)) return false;
  if (std::memcmp(b, "TKPX", 4) != 0) {
    KPX_LOG(kWarning) << "not a " << IKpxFile::fileTypeName() << ". filename = " << logSafeName(name_);
    return false;
  }
  KpxHeader h;
  if (!readExact(s, b, 18)) return false;
  h.major = static_cast<int8_t>(b[0]);
  h.minor = static_cast<int8_t>(b[1]);
  std::memcpy(h.reserved, b + 2, 16);
  // Zero stands for "no offset given"; seekMediaArea() then leaves the stream where it is.
  h.dataOffset = 0;
  // Asked of h and not of header_: whether the optional fields are present depends on the record
  // being read, so its version and reserved bytes are filled in first.
  if (h.hasTimes()) {
    if (!readExact(s, b, 16)) return false;
    h.startTime = static_cast<int64_t>(kpx::getU64(b));
    h.firstTime = kpx::getU32(b + 8);
    h.lastTime = kpx::getU32(b + 12);
  }
  if (h.hasDataOffset()) {
    if (!readExact(s, b, 8)) return false;
    h.dataOffset = static_cast<int64_t>(kpx::getU64(b));
    // The offset is read as unsigned and turned into a signed number, so a value with its top bit
    // set shows up here as negative.
    if (h.dataOffset < 0) {
      KPX_LOG(kWarning) << "invalid data offset:" << h.dataOffset;
      return false;
    }
  }
  if (!readExact(s, b, 2)) return false;
  h.sectionCount = kpx::getU16(b);
  sections_.clear();
  for (uint32_t i = 0; i < h.sectionCount; ++i) {
    if (!readExact(s, b, 5)) return false;
    // When a section id comes twice the first record is kept. The five bytes of the second are
    // already consumed, so the next record is still read from its proper start.
    if (sections_.count(b[0])) continue;
    sections_[b[0]] = Section{kpx::getU16(b + 1) != 0, kpx::getU16(b + 3)};
  }
  header_ = h;
  return s.good();
}

// Holds lock_ from the count to the last entry, so no addition can slip in between and make the
// count disagree with the entries that follow.
template <class Entries, class PutEntry>
bool CKpxfile::writeSection(KpxStream& s, const Entries& entries, PutEntry putEntry) {
  if (!s.good()) return false;
  kpxsys::ScopedLock l(&lock_);
  return writeTable(s, entries, putEntry);
}

// Empties the table, sets its byte total back to the two count bytes and lets readEntry add each
// entry to both. After a short read the entries already taken stay in the table, although the
// result is false.
template <class Entries, class ReadEntry>
bool CKpxfile::readSection(KpxStream& s, Entries& entries, uint64_t& bytes, ReadEntry readEntry) {
  if (!s.good()) return false;
  kpxsys::ScopedLock l(&lock_);
  entries.clear();
  bytes = kTableCountBytes;
  return readTable(s, readEntry);
}

bool CKpxfile::writeMetadatas(KpxStream& s) {
  return writeSection(s, metadata_, [](std::string& b, const std::pair<const std::string, std::string>& e) {
    writeStr16(b, e.first);
    writeStr16(b, e.second);
  });
}

bool CKpxfile::readMetadatas(KpxStream& s) {
  return readSection(s, metadata_, metaBytes_, [&] {
    std::string tag, value;
    if (!readStr16(s, tag) || !readStr16(s, value)) return false;
    // An empty tag or value is only logged; the entry is kept and counted like the others.
    if (tag.empty() || value.empty())
      KPX_LOG(kWarning) << "invalid mtag or value. mtag=" << tag << ", value=" << value;
    auto old = metadata_.find(tag);
    // A repeated tag replaces the earlier value, so the old size leaves the total first. Reading
    // a=1 and then a=22 gives 2 + 6 - 6 + 7 = 9 bytes, the size of a table with the second entry
    // alone.
    if (old != metadata_.end()) metaBytes_ -= old->first.size() + old->second.size() + 4;
    metaBytes_ += tag.size() + value.size() + 4;
    metadata_[tag] = value;
    return true;
  });
}

bool CKpxfile::writeMid2ssrcs(KpxStream& s) {
  return writeSection(s, items_, [this](std::string& b, const __MediaItem& it) {
    writeStr16(b, it.mid);
    kpx::putU32(b, it.ssrc);
    // The info text is stored only if the header says so, and readMid2ssrcs() makes the same test.
    // The two must change together or the entries fall out of step.
    if (header_.hasMediaInfo()) writeStr16(b, it.info);
  });
}

// Needs header_ from readHeader(), which decides whether each entry ends with an info text.
bool CKpxfile::readMid2ssrcs(KpxStream& s) {
  return readSection(s, items_, midBytes_, [&] {
    __MediaItem it;
    uint8_t b[4];
    if (!readStr16(s, it.mid) || !readExact(s, b, 4)) return false;
    // Both numbers start out equal. ssrc stays the one stored in the file, while currentSsrc may
    // move later through addMid2Ssrc().
    it.ssrc = it.currentSsrc = kpx::getU32(b);
    if (header_.hasMediaInfo() && !readStr16(s, it.info)) return false;
    if (it.mid.empty() || it.ssrc == 0)
      KPX_LOG(kWarning) << "invalid mid or ssrc. mid=" << it.mid << ", ssrc=" << it.ssrc << ", minfo=" << it.info;
    it.channels = vexo::channelsFromMediaInfo(it.info);
    // The 8 covers two text counts of 2 bytes and the 4-byte number. It is used without an info
    // text too, where the total comes out 2 bytes above what was read.
    midBytes_ += it.mid.size() + it.info.size() + 8;
    items_.push_back(std::move(it));
    return true;
  });
}

// The one place that sets the byte order of a layout entry: time, type, value. readUilayouts() and
// takeLayoutLog() both parse this form.
void CKpxfile::putLayoutEntry(std::string& b, const LayoutEvent& e) {
  kpx::putU32(b, e.time);
  writeStr16(b, e.type);
  writeStr16(b, e.value);
}

bool CKpxfile::writeUilayouts(KpxStream& s) { return writeSection(s, layouts_, &CKpxfile::putLayoutEntry); }

// Appends an event that came from the file, and works out the fields the file does not hold. The
// caller holds lock_. items_ must be filled already, because a "video-add" marks the matching
// media item as video and finds nothing in an empty table.
void CKpxfile::adoptLayoutEvent(LayoutEvent e) {
  if (e.type.empty() || e.value.empty())
    KPX_LOG(kWarning) << "invalid type or value. type=" << e.type << ", value=" << e.value << ", ts=" << e.time;
  if (carriesMediaId(e.type)) IKpxFile::idFromLayoutValue(e.value, e.mid);
  if (e.type == "video-add")
    if (__MediaItem* it = findByMid(e.mid)) it->kind = 2;
  // Counted before the move on the next line, which may leave the strings of e empty.
  layoutBytes_ += e.type.size() + e.value.size() + 8;
  layouts_.push_back(std::move(e));
}

bool CKpxfile::readUilayouts(KpxStream& s) {
  return readSection(s, layouts_, layoutBytes_, [&] {
    LayoutEvent e;
    uint8_t b[4];
    if (!readExact(s, b, 4) || !readStr16(s, e.type) || !readStr16(s, e.value)) return false;
    e.time = kpx::getU32(b);
    adoptLayoutEvent(std::move(e));
    return true;
  });
}

// The log ends where an entry is cut (a kill while it was written) or is none the writer
// makes: nothing after that can be trusted.
size_t CKpxfile::takeLayoutLog(const std::string& entries) {
  // Collected apart from layouts_, so the table read from the section stays untouched until the
  // log proves to hold more.
  std::vector<LayoutEvent> events;
  const auto* p = reinterpret_cast<const uint8_t*>(entries.data());
  size_t at = 0;
  // Takes one counted text and moves past it. Each test subtracts at from the size, which cannot
  // go below zero because at never passes the end. A count of zero ends the log, since
  // addUiLayout() refuses empty types and values.
  auto text = [&](std::string& out) {
    if (entries.size() - at < 2) return false;
    const uint16_t n = kpx::getU16(p + at);
    if (n == 0 || n > kTextMax || entries.size() - at - 2 < n) return false;
    out.assign(entries, at + 2, n);
    at += 2u + n;
    return true;
  };
  // Stops at 65535 events, the most a 16-bit table count can state, and when fewer than the four
  // bytes of a time are left.
  while (events.size() < 0xffff && entries.size() - at >= 4) {
    const size_t start = at;
    LayoutEvent e{kpx::getU32(p + at), std::string(), std::string(), std::string()};
    at += 4;
    if (!text(e.type) || !text(e.value)) {
      // Goes back to the start of the broken event so that the warning names the end of the last
      // whole one. With a whole event of 10 bytes followed by a cut one, at returns to 10.
      at = start;
      break;
    }
    events.push_back(std::move(e));
  }
  if (at < entries.size())
    KPX_LOG(kWarning) << "layout log: no whole event after byte " << at << " of " << entries.size();
  kpxsys::ScopedLock l(&lock_);
  // The log replaces the section only if it has more events; with an equal number the section
  // stays and 0 is returned.
  if (events.size() <= layouts_.size()) return 0;
  KPX_LOG(kInfo) << "layout log: " << events.size() << " events, the section had " << layouts_.size();
  layouts_.clear();
  layoutBytes_ = kTableCountBytes;
  for (auto& e : events) adoptLayoutEvent(std::move(e));
  // The section record has a 16-bit length, so a larger table is recorded as 65535: a total of
  // 70000 bytes is stored as 65535 and does not wrap to 4464.
  sections_[3] = Section{false, static_cast<uint16_t>(std::min<uint64_t>(layoutBytes_, 65535))};
  return events.size();
}

// Moves to the stored media offset when the version has one and it is not zero. Otherwise the
// stream is left at its present position.
bool CKpxfile::seekMediaArea(KpxStream& s) {
  if (!s.good()) return false;
  if (header_.minor > 6 && header_.dataOffset != 0) {
    s.reset();
    s.seekg(header_.dataOffset);
  }
  return s.good();
}

bool CKpxfile::writeMediaFormats(KpxStream& s) {
  if (!s.good()) return false;
  kpxsys::ScopedLock l(&lock_);
  // The count 3 is laid down by hand as the bytes 3 and 0, low byte first, and the three format
  // bytes follow, five bytes in all. Each format is cut to one byte on the way out.
  uint8_t b[kTableCountBytes + kMediaKinds] = {kMediaKinds, 0};
  for (uint32_t i = 0; i < kMediaKinds; ++i) b[kTableCountBytes + i] = static_cast<uint8_t>(mediaFormats_[i]);
  return s.write(b, sizeof b) && s.good();
}

bool CKpxfile::readMediaFormats(KpxStream& s) {
  if (!s.good()) return false;
  kpxsys::ScopedLock l(&lock_);
  uint8_t b[kMediaKinds];
  if (!readExact(s, b, kTableCountBytes)) return false;
  uint16_t count = kpx::getU16(b);
  // Must stand before the next read: b has room for three bytes only, and it is used first for the
  // count and then for the formats. A smaller count is accepted, and the kinds it leaves out keep
  // their present format.
  if (count > kMediaKinds) {
    KPX_LOG(kError) << "read media formats failed. items:" << count << " max:" << kMediaKinds << " filename=" << logSafeName(name_);
    return false;
  }
  if (!readExact(s, b, count)) return false;
  std::string list;
  for (uint16_t i = 0; i < count; ++i) {
    mediaFormats_[i] = b[i];
    list += std::string("mt:") + std::to_string(i) + " " + toString_mt(i) + " -- " +
            vexo::payloadFormatName(b[i]) + " | ";
  }
  formatsRead_ = true;
  KPX_LOG(kInfo) << list;
  return s.good();
}

// Writes the format table once for each recording. From then on formatsLocked_ makes
// setMediaFormat(), setAudioMixed() and setRecScrnMwh() refuse changes.
void CKpxfile::ensureMediaFormatsWritten(KpxStream& s) {
  kpxsys::ScopedLock l(&lock_);
  if (formatsLocked_) return;
  formatsLocked_ = true;
  writeMediaFormats(s);
}

// Space the header and tables take when joined: 48 bytes for the largest header, 5 for each
// section record, and the table totals. With no sections and empty tables this is 48 + 6 = 54.
// extraSections counts records that an addition would still create.
uint64_t CKpxfile::headerAndSectionsBytes(int extraSections) const {
  return 48 + 5ull * (sections_.size() + extraSections) + metaBytes_ + midBytes_ + layoutBytes_;
}

// The header and sections are joined into the space before the media area at close; an
// addition that would no longer fit there is refused instead of overwriting the media.
bool CKpxfile::roomForEntry(uint8_t section, uint64_t entryBytes) {
  // The first entry of a section also brings its five-byte record. For a new file a 23-byte
  // metadata entry needs 48 + 5 + 6 + 23 = 82 bytes, and filling the room exactly is allowed.
  int extra = sections_.count(section) ? 0 : 1;
  if (headerAndSectionsBytes(extra) + entryBytes > headerRoom()) {
    KPX_LOG(kWarning) << "no room for section:" << static_cast<int>(section) << " entry len:" << entryBytes;
    return false;
  }
  return true;
}

// Marks the section as changed and adds size to its recorded length, creating the record if there
// is none. A size of 0 still sets the mark, which a replaced value of equal or smaller length
// relies on. onSectionChanged() runs with lock_ held.
void CKpxfile::markSectionChanged(uint8_t id, uint32_t size) {
  kpxsys::ScopedLock l(&lock_);
  auto it = sections_.find(id);
  if (it == sections_.end()) {
    sections_[id] = Section{true, static_cast<uint16_t>(size)};
  } else {
    it->second.changed = true;
    it->second.length = static_cast<uint16_t>(it->second.length + size);
  }
  onSectionChanged(id);
}

// ------------------------------------------------------------------ tables

CKpxfile::__MediaItem* CKpxfile::findByCurrentSsrc(uint32_t ssrc) {
  // Matches the number set last for the stream, which can differ from the one stored in the file.
  // The pointer leads into items_ and is good only while that entry stays there, so use it under
  // lock_.
  for (auto& it : items_)
    if (it.currentSsrc == ssrc) return &it;
  return nullptr;
}
// Matches the number stored in the file; nextGeneratedSsrc() and addMid2Ssrc() use this to keep
// stored numbers apart.
CKpxfile::__MediaItem* CKpxfile::findBySsrc(uint32_t ssrc) {
  for (auto& it : items_)
    if (it.ssrc == ssrc) return &it;
  return nullptr;
}
CKpxfile::__MediaItem* CKpxfile::findByMid(const std::string& mid) {
  for (auto& it : items_)
    if (it.mid == mid) return &it;
  return nullptr;
}

// Generated numbers skip every number a stream already stores, so that two streams never
// share one number in the file.
uint32_t CKpxfile::nextGeneratedSsrc() {
  // Zero is skipped when the counter wraps, because addMid2Ssrc() takes 0 to mean that no number
  // was given. With the counter at 4 and streams stored under 5 and 6, the result is 7.
  do {
    ++generatedSsrc_;
  } while (generatedSsrc_ == 0 || findBySsrc(generatedSsrc_) != nullptr);
  return generatedSsrc_;
}

void CKpxfile::setCb(LayoutCb cb) {
  std::vector<LayoutEvent> replay;
  {
    kpxsys::ScopedLock l(&lock_);
    KPX_LOG(kInfo) << "ui layout " << (cb ? "cb" : "none") << " curr layouts:" << layouts_.size();
    layoutCb_ = cb;
    layoutCbSet_ = static_cast<bool>(cb);
    // In a memory recording the events so far are copied under the lock and replayed after it is
    // released, so the callback may use this object. Without a callback the copy stays empty and
    // nothing is called.
    if (cb && isMemory()) replay = layouts_;
  }
  for (const auto& e : replay) cb(e.type, e.value, e.time);
}

int CKpxfile::getMetaData(uint16_t index, std::string& tag, std::string& value) {
  kpxsys::ScopedLock l(&lock_);
  if (index >= metadata_.size()) return kKpxInvalidParam;
  auto it = metadata_.begin();
  // The index is a position in the container's own order, not the order of adding, so a tag added
  // between two calls can shift the entries behind it.
  std::advance(it, index);
  tag = it->first;
  value = it->second;
  return 0;
}

// An empty result can mean an empty tag, an unknown one or a stored value that is empty; the
// caller cannot tell these apart.
std::string CKpxfile::getMetaData(const std::string& tag) {
  if (tag.empty()) return std::string();
  kpxsys::ScopedLock l(&lock_);
  auto it = metadata_.find(tag);
  if (it == metadata_.end()) {
    KPX_LOG(kVerbose) << "invalid tag=" << tag;
    return std::string();
  }
  return it->second;
}

int CKpxfile::getMediaFormat(uint32_t kind) {
  kpxsys::ScopedLock l(&lock_);
  // An unknown kind gives 0, the same value as a format that was never set.
  return kind < 3 ? mediaFormats_[kind] : 0;
}

uint16_t CKpxfile::metaDataCount() {
  kpxsys::ScopedLock l(&lock_);
  return static_cast<uint16_t>(metadata_.size());
}
uint16_t CKpxfile::uiLayoutCount() {
  kpxsys::ScopedLock l(&lock_);
  return static_cast<uint16_t>(layouts_.size());
}
int CKpxfile::getUiLayout(uint16_t index, std::string& type, std::string& value, uint32_t& time) {
  kpxsys::ScopedLock l(&lock_);
  if (index >= layouts_.size()) return kKpxInvalidParam;
  type = layouts_[index].type;
  value = layouts_[index].value;
  time = layouts_[index].time;
  return 0;
}
uint16_t CKpxfile::mid2ssrcCount() {
  kpxsys::ScopedLock l(&lock_);
  return static_cast<uint16_t>(items_.size());
}
int CKpxfile::getMid2Ssrc(uint16_t index, std::string& mid, uint32_t& ssrc, std::string& info) {
  kpxsys::ScopedLock l(&lock_);
  if (index >= items_.size()) return kKpxInvalidParam;
  mid = items_[index].mid;
  ssrc = items_[index].ssrc;
  info = items_[index].info;
  return 0;
}

// Lists each media id once, in the order of its first "video-add". Removal events are not looked
// at, so a video that was removed and added again counts as one. Takes no lock itself; the caller
// holds it.
std::vector<std::string> CKpxfile::videoMids() {
  std::vector<std::string> mids;
  for (const auto& e : layouts_)
    if (e.type == "video-add" && std::find(mids.begin(), mids.end(), e.mid) == mids.end()) mids.push_back(e.mid);
  return mids;
}

// A media item without a "video-add" event counts as audio. With items a, b and c and one such
// event for b, video is 1 and audio is 2.
int CKpxfile::getStreamCounts(uint16_t& audio, uint16_t& video) {
  kpxsys::ScopedLock l(&lock_);
  auto vids = videoMids();
  video = static_cast<uint16_t>(vids.size());
  audio = 0;
  for (const auto& it : items_)
    if (std::find(vids.begin(), vids.end(), it.mid) == vids.end()) ++audio;
  return 0;
}
bool CKpxfile::isSingleVideo() {
  uint16_t a, v;
  getStreamCounts(a, v);
  // Also true when there is no video at all.
  return v < 2;
}
bool CKpxfile::isSingleAudio() {
  uint16_t a, v;
  getStreamCounts(a, v);
  return a < 2;
}
bool CKpxfile::isAudioMixed() {
  kpxsys::ScopedLock l(&lock_);
  return audioMixed_;
}

void CKpxfile::setLaterMetaDataCb(LaterMetaDataCb cb) {
  if (!isMemory()) {
    KPX_LOG(kWarning) << "only in memory can set later metadata cb.";
    return;
  }
  KPX_LOG(kInfo) << (cb ? "cb" : "none");
  kpxsys::ScopedLock l(&lock_);
  laterMetaCb_ = std::move(cb);
}

// ------------------------------------------------------------------ writer tables

int CKpxfile::addMetaData(const std::string& tag, const std::string& value) {
  if (tag.empty()) {
    KPX_LOG(kWarning) << "invalid params: mtag is null. value=" << value;
    return kKpxInvalidParam;
  }
  KPX_LOG(kInfo) << "tag:" << tag << ", value:" << value;
  // This tag is a switch for setKpxMerge() and not metadata: it is never stored, takes no room and
  // sets no change mark.
  if (tag == "kpxmgfile") {
    setKpxMerge(value == "true");
    return 0;
  }
  // Longer texts could be written but never read back.
  if (tag.size() > kTextMax || value.size() > kTextMax) {
    KPX_LOG(kWarning) << "invalid params: text longer than " << kTextMax << ". tag len=" << tag.size()
                      << " value len=" << value.size();
    return kKpxInvalidParam;
  }
  uint32_t grow = 0;
  LaterMetaDataCb later;
  {
    kpxsys::ScopedLock l(&lock_);
    // Two 16-bit counts and the two texts. A tag that is already stored needs room only for the
    // difference, so replacing "1" with "true" asks for 3 more bytes.
    uint32_t newSize = static_cast<uint32_t>(tag.size() + value.size() + 4);
    auto it = metadata_.find(tag);
    uint32_t oldSize = it == metadata_.end() ? 0 : static_cast<uint32_t>(it->first.size() + it->second.size() + 4);
    if (it == metadata_.end() && metadata_.size() >= 0xffff) return kKpxNoCapacity;
    // Tested before anything is changed, so a refusal leaves the table and its total as they were.
    // The comparison in front keeps the unsigned subtraction from wrapping when the new value is
    // shorter.
    if (newSize > oldSize && !roomForEntry(1, newSize - oldSize)) return kKpxNoCapacity;
    metadata_[tag] = value;
    metaBytes_ = metaBytes_ + newSize - oldSize;
    grow = newSize > oldSize ? newSize - oldSize : 0;
    if (tag == "autolayout" && sub_.cb) subAutoLayout(value == "true");
    markSectionChanged(1, grow);
    // Copied under the lock and called after it is released, so the callback may use the file
    // without holding up other threads.
    if (isMemory()) later = laterMetaCb_;
  }
  if (later) later(tag, value);
  return 0;
}

int CKpxfile::addUiLayout(const std::string& type, const std::string& value) {
  if (type.empty() || value.empty()) {
    KPX_LOG(kWarning) << "invalid params. type=" << type << " value=" << value;
    return kKpxInvalidParam;
  }
  if (type.size() > kTextMax || value.size() > kTextMax) {
    KPX_LOG(kWarning) << "invalid params: text longer than " << kTextMax << ". type=" << type;
    return kKpxInvalidParam;
  }
  // Any result but 0 refuses the event, and the code is handed on to the caller unchanged.
  if (int rv = IsValiduiLayout(type, value)) {
    KPX_LOG(kError) << __FILE__ << ":" << __LINE__ << ",  Failed: (RT_FAILED(rv))";
    return rv;
  }
  LayoutEvent e{kpxsys::nowMs32(), type, value, std::string()};
  if (carriesMediaId(type)) IKpxFile::idFromLayoutValue(value, e.mid);
  // 4 bytes of time, two 2-byte counts and the texts. A "video-add" with a 30-byte value takes 9 +
  // 30 + 8 = 47 bytes. The size is worked out here because the strings are moved away at the end.
  uint32_t size = static_cast<uint32_t>(type.size() + value.size() + 8);
  kpxsys::ScopedLock l(&lock_);
  if (layouts_.size() >= 0xffff || !roomForEntry(3, size)) return kKpxNoCapacity;
  if (type == "video-rmv") {
    bool known = false;
    for (const auto& ev : layouts_)
      if (ev.type == "video-add" && ev.mid == e.mid) known = true;
    // Removing a video that was never added reports success but stores no event, since there is
    // nothing to take back.
    if (!known) return 0;
  }
  // Acknowledged only once it is kept, as a media item is.
  if (!keepLayoutEvent(e)) return kKpxBadStream;
  if (type == "video-add") {
    std::string mid, text;
    uint16_t z;
    float x, y, w, h;
    IKpxFile::videoadd4string(value, mid, z, x, y, w, h, text);
    if (__MediaItem* it = findByMid(mid)) {
      // Marks the item as video at once, as adoptLayoutEvent() does for an event read from a file.
      it->kind = 2;
      subVideoAdded(it->ssrc, x, y, w, h);
    }
  } else if (type == "video-rmv") {
    if (__MediaItem* it = findByMid(e.mid)) {
      it->nack.reset();
      subVideoRemoved(it->ssrc);
    }
  } else if (type == "video-type") {
    std::string mid;
    uint16_t vt = 0;
    IKpxFile::videotype4string(value, mid, vt);
    __MediaItem* it = findByMid(mid);
    // Type 1 marks the item as a screen, and both types are passed on to subVideoType(). Other
    // numbers change no item, though the event itself is still recorded.
    if (it && (vt == 1 || vt == 2)) {
      if (vt == 1) it->screen = true;
      subVideoType(it->ssrc);
    }
  } else if (type == "mergeview") {
    if (sub_.cb) IKpxFile::mergeview4string(value, sub_.mergedW, sub_.mergedH);
  } else if (type == "autoparams4main" || type == "autoparams4subv") {
    // The four numbers are parsed into a local array and copied only after they are complete and
    // accepted, so a bad value leaves the present layout alone.
    float p[4];
    if (sub_.cb && IKpxFile::autoparams4string(value, p[0], p[1], p[2], p[3]) &&
        vexo::InputVideoRect(p[0], p[1], p[2], p[3]) == 0) {
      float* dst = type == "autoparams4main" ? sub_.mainLayout : sub_.subLayout;
      if (dst[2] != p[2] || dst[3] != p[3]) {
        std::copy(p, p + 4, dst);
        if (sub_.autoLayout) subRecomputeAll();
      }
    }
  } else if (type == "autolayout") {
    bool on = false;
    if (sub_.cb && IKpxFile::autolayout4string(value, on)) subAutoLayout(on);
  }
  layouts_.push_back(std::move(e));
  // The total and the section record must both grow with the table: roomForEntry() judges later
  // additions by the total.
  layoutBytes_ += size;
  markSectionChanged(3, size);
  return 0;
}

// Adds a media item, or gives a known one a new current number. The number stored in the file is
// unique among the items and never changes afterwards.
int CKpxfile::addMid2Ssrc(const std::string& mid, uint32_t ssrc, const std::string& info) {
  if (mid.size() > kTextMax || info.size() > kTextMax) {
    KPX_LOG(kWarning) << "invalid params: text longer than " << kTextMax << ". mid len=" << mid.size();
    return kKpxInvalidParam;
  }
  kpxsys::ScopedLock l(&lock_);
  if (__MediaItem* it = findByMid(mid)) {
    // For a known media id only currentSsrc moves. If it was stored under 100 and now comes with
    // 200, the file keeps 100 and findByCurrentSsrc(200) finds the item. The loss tracking is
    // dropped with the old number. The result is still kKpxMidKnown, which here does not mean that
    // nothing happened.
    if (ssrc != 0 && ssrc != it->ssrc) {
      it->currentSsrc = ssrc;
      KPX_LOG(kInfo) << "mid = " << mid << " ssrc = " << ssrc;
      it->nack.reset();
    }
    KPX_LOG(kWarning) << "has found. mid=" << mid << ", ssrc=" << it->ssrc << ", cur set ssrc:" << ssrc;
    return kKpxMidKnown;
  }
  uint32_t size = static_cast<uint32_t>(mid.size() + info.size() + 8);
  if (items_.size() >= 0xffff || !roomForEntry(2, size)) return kKpxNoCapacity;
  uint32_t stored = ssrc;
  if (ssrc == 0) {
    stored = nextGeneratedSsrc();
    KPX_LOG(kInfo) << "zero ssrc, kpx inc. mid=" << mid << ", ssrc=" << stored;
  } else if (__MediaItem* other = findBySsrc(ssrc)) {
    // Another item already stores this number, so the new item gets a generated one, both as its
    // stored and as its current number. A search for the given number still finds the first item.
    stored = nextGeneratedSsrc();
    KPX_LOG(kInfo) << "same ssrc, kpx inc. mid=" << mid << ", ssrc=" << stored << ", old_ssrc=" << ssrc
                   << " old_mid=" << other->mid;
  } else {
    KPX_LOG(kInfo) << "mid=" << mid << ", ssrc=" << ssrc;
  }
  __MediaItem it;
  it.mid = mid;
  it.info = info;
  it.ssrc = it.currentSsrc = stored;
  it.channels = vexo::channelsFromMediaInfo(info);
  items_.push_back(std::move(it));
  midBytes_ += size;
  markSectionChanged(2, size);
  return 0;
}

int CKpxfile::setMediaFormat(uint32_t kind, int format) {
  if (kind >= 3) {
    KPX_LOG(kWarning) << "invalid mt. " << toString_mt(kind) << " -- " << vexo::payloadFormatName(format);
    return kKpxInvalidParam;
  }
  kpxsys::ScopedLock l(&lock_);
  // Tested before the lock flag, so setting the same format again succeeds even after the table
  // was written.
  if (mediaFormats_[kind] == format) return 0;
  if (formatsLocked_) {
    KPX_LOG(kWarning) << "locked. cann't set media format. " << toString_mt(kind)
                      << " old:" << vexo::payloadFormatName(mediaFormats_[kind])
                      << " new:" << vexo::payloadFormatName(format);
    return kKpxBadStream;
  }
  KPX_LOG(kInfo) << toString_mt(kind) << " -- " << vexo::payloadFormatName(format);
  // Kept in step with the video format, where 1 means RTP packets; it has to follow each change of
  // that entry.
  if (kind == 2) videoIsRtp_ = format == 1;
  mediaFormats_[kind] = format;
  return 0;
}

// Only the wish is recorded here (flags and metadata), and only before any media item: the audio
// mixer itself starts with the first item written while the audio items are RTP packets, and from
// then on every audio item goes through it into the one "mixedaudio" stream
// (kpx_file_media.cpp). A mixer that cannot start is logged and not tried again, and the audio
// items are then written as they come.
int CKpxfile::setAudioMixed(bool mixed, bool aac) {
  {
    kpxsys::ScopedLock l(&lock_);
    // Asking for the settings already in force succeeds even when media has been written.
    if (mixed == audioMixed_ && aac == audioAac_) return 0;
    if (formatsLocked_) {
      KPX_LOG(kError) << "cann't set audio mix when has write media data.";
      return kKpxBadStream;
    }
    if (aac && mixClock_) {
      KPX_LOG(kError) << "an AAC mix keeps the wall clock.";
      return vexo::kResultFormatUnsupported;
    }
    audioMixed_ = mixed;
    audioAac_ = aac;
  }
  // Outside the lock: a memory recording's reader hears of the new metadata through its
  // callback, which may use the file from any thread.
  addMetaData("audiomixed", mixed ? "1" : "0");
  // Stored as "1" or "0" because open() switches the setting on only for the exact text "1".
  addMetaData("audioenaac", aac ? "1" : "0");
  KPX_LOG(kInfo) << "audiomixed:" << mixed << " audioenaac:" << aac;
  return 0;
}

int CKpxfile::setRecScrnMwh(bool track) {
  kpxsys::ScopedLock l(&lock_);
  // The present value is accepted at any time; only a real change is refused once the formats are
  // locked.
  if (track == trackScreen_) return 0;
  if (formatsLocked_) {
    KPX_LOG(kError) << "cann't set rec screen max wxh when has write media data.";
    return kKpxBadStream;
  }
  trackScreen_ = track;
  KPX_LOG(kInfo) << "rec screen max wxh:" << track;
  return 0;
}

void CKpxfile::setFirCb(FirCb cb) {
  KPX_LOG(kInfo) << "rtp fir " << (cb ? "cb" : "none");
  kpxsys::ScopedLock l(&lock_);
  // Moved only after the log line has tested it, since a moved-from callback can no longer tell
  // whether one was given. close() drops this callback, so it has to be set again for the next
  // recording.
  firCb_ = std::move(cb);
}
void CKpxfile::setNackCb(NackCb cb) {
  KPX_LOG(kInfo) << "rtp nack " << (cb ? "cb" : "none");
  kpxsys::ScopedLock l(&lock_);
  nackCb_ = std::move(cb);
}
void CKpxfile::setTmmbrCb(TmmbrCb cb) {
  KPX_LOG(kInfo) << "rtp tmmbr " << (cb ? "cb" : "none");
  kpxsys::ScopedLock l(&lock_);
  tmmbrCb_ = std::move(cb);
}
void CKpxfile::setMixerAudioDataCb(MixerAudioCb cb) {
  KPX_LOG(kInfo) << (cb ? "cb" : "none");
  kpxsys::ScopedLock l(&lock_);
  mixerAudioCb_ = std::move(cb);
}
void CKpxfile::setMixerAudioCodec(vexo::ovk::AudioCodecInst codec) {
  kpxsys::ScopedLock l(&lock_);
  mixCodec_ = codec;
}
void CKpxfile::setUsersAudioDataCb(UsersAudioCb cb) {
  // Noted before cb is moved into the member, because cb cannot be relied on after that.
  const bool on = static_cast<bool>(cb);
  std::shared_ptr<IAudioMixer> mixer;
  {
    kpxsys::ScopedLock l(&lock_);
    KPX_LOG(kInfo) << (cb ? "cb" : "none") << " audiomixed:" << audioMixed_;
    usersAudioCb_ = std::move(cb);
    // The shared pointer keeps the mixer alive after the lock is released, even if another thread
    // stops mixing meanwhile. With no mixer running, the callback is only stored.
    if (audioMixed_) mixer = mixer_.get();
  }
  if (mixer) registerUserAudio(mixer, on);
}
