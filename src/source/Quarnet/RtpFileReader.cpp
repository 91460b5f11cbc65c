#include <algorithm>
#include <cstring>

#include "RtpFileReaderImp.h"
#include "comm/comm_log.h"
#include "rtc_base/time_utils.h"

FileReader::FileReader() = default;
FileReader::FileReader(const FileReader&) = default;
FileReader& FileReader::operator=(const FileReader&) = default;
FileReader::~FileReader() = default;

namespace {
constexpr int kPauseSliceMs = 100;
constexpr int kH264PaceMs = 30;
constexpr int kLongWaitLogMs = 200;
constexpr int kPercentCheckEvery = 10;
constexpr int kSeqLogEvery = 237;
// Record times that go back by more than this have started afresh.
constexpr int64_t kTimesRestartMs = 1000;
using rtpdump::readBe32;
}  // namespace

// ---- common part

// The worker is made by start, not here: a thread started while the derived readers are
// still being constructed would call into them half made.
FileReaderImp::FileReaderImp(std::FILE* file, const char* kind, int bufferSize)
    : file_(file), logName_(kind), bufferSize_(bufferSize) {
  sleep_ = [](int ms) { rtc::Thread::SleepMs(ms); };
}

FileReaderImp::~FileReaderImp() {
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_ << "::~" << logName_;
  stop();
  release();
}

void FileReaderImp::shutdown() {
  {
    std::lock_guard<std::mutex> l(lock_);
    keepRunning_ = false;
  }
  changed_.notify_all();
  if (worker_ && rtc::Thread::Current() != worker_.get()) {
    worker_->Stop();
    worker_.reset();
  }
}

void FileReaderImp::release() {
  shutdown();
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
}

bool FileReaderImp::start() {
  const char* method = "start";
  if (started_) return true;
  if (!file_ || finished_ || !keepRunning_) {
    // A stopped reader has closed its file (or is closing it); a finished one has read it:
    // neither reads again.
    KZM_LOG(LS_ERROR) << static_cast<const void*>(this) << ": " << logName_ << "::" << method << ": "
                      << (file_ ? "reading finished, cannot start again." : "fd is null.");
    return false;
  }
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_ << "::" << method;
  bytesRead_ = 0;
  if (buffer_.empty()) buffer_.resize(static_cast<size_t>(bufferSize()));
  std::fseek(file_, 0, SEEK_END);
  const long size = std::ftell(file_);
  fileSize_ = size > 0 ? size : 1;
  std::rewind(file_);
  {
    std::lock_guard<std::mutex> l(lock_);
    started_ = true;
  }
  worker_.reset(new rtc::Thread());
  worker_->SetName("rtp fReader", nullptr);
  if (!worker_->Start(this)) {
    KZM_LOG(LS_ERROR) << static_cast<const void*>(this) << ": " << logName_ << "::" << method << ": no thread.";
    worker_.reset();
    started_ = false;
    return false;
  }
  return true;
}

void FileReaderImp::stop() {
  // A stop from a listener call leaves the worker to be joined by a later stop or the
  // destructor.
  if (!keepRunning_ && !worker_) return;
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_ << "::stop";
  // From a listener call the worker cannot be joined: it sees the flag after the call and
  // ends; the file is closed by a later stop or when the reader is deleted.
  if (worker_ && rtc::Thread::Current() == worker_.get()) {
    shutdown();
    return;
  }
  release();
  started_ = false;
}

void FileReaderImp::waitForEnd() {
  std::unique_lock<std::mutex> l(lock_);
  changed_.wait(l, [this] { return !started_; });
}

void FileReaderImp::setLoop(bool loop) {
  // Looping makes the read share meaningless.
  progressOff_ = loop;
  loop_ = loop;
}

void FileReaderImp::setPaceOrigin(int64_t startMs, uint32_t originTime) {
  if (startedOnce()) return;  // the worker reads them
  paceOriginSet_ = true;
  paceStartMs_ = startMs;
  paceOriginTime_ = originTime;
}

bool FileReaderImp::timeHandedOn(uint32_t* time) {
  const uint64_t handedOn = handedOn_.load();
  if (!time || handedOn == 0) return false;
  *time = static_cast<uint32_t>(handedOn);
  return true;
}

void FileReaderImp::setListener(Listener* listener) {
  std::lock_guard<std::mutex> l(lock_);
  listener_ = listener;
}

void FileReaderImp::setListener(std::weak_ptr<Listener> listener) {
  std::lock_guard<std::mutex> l(lock_);
  weakListener_ = std::move(listener);
}

void FileReaderImp::clearListeners() {
  std::lock_guard<std::mutex> l(lock_);
  listener_ = nullptr;
  weakListener_.reset();
}

void FileReaderImp::forEachListener(const std::function<void(Listener&)>& f) {
  std::shared_ptr<Listener> strong;
  Listener* plain = nullptr;
  {
    std::lock_guard<std::mutex> l(lock_);
    strong = weakListener_.lock();
    if (!strong) weakListener_.reset();
    plain = listener_;
  }
  if (strong) f(*strong);
  if (plain) f(*plain);
}

bool FileReaderImp::pause(int64_t ms) {
  while (ms > 0 && keepRunning_) {
    const int slice = static_cast<int>(std::min<int64_t>(ms, kPauseSliceMs));
    sleep_(slice);
    ms -= slice;
  }
  return keepRunning_;
}

void FileReaderImp::Run(rtc::Thread* thread) {
  const std::string name = thread ? thread->name() : std::string("rtp fReader");
  bool first = true;
  while (keepRunning_) {
    int len = bufferSize();
    if (!readRecord(buffer_.data(), &len)) {
      KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_
                       << "::Run: read curr pack len failed break. Read2Buffer";
      break;
    }
    if (first && !noPacing_ && !waitForFirst()) break;
    first = false;
    deliver(buffer_.data(), len);
    if (noPacing_) continue;
    if (waitsomets_break()) {
      KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_ << "::Run: waitsomets break";
      break;
    }
    if (progressOff_) continue;
    bytesRead_ += len;
    if (readPercent_ > 0 && --countdown_ == 0) {
      countdown_ = kPercentCheckEvery;
      const int64_t percent = bytesRead_ * 100 / fileSize_;
      if (percent > readPercent_) {
        KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_
                         << "::Run: reach read percent break. pct:" << readPercent_;
        break;
      }
    }
  }
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": " << logName_ << "::Run: Thread: " << name << " end";
  {
    std::lock_guard<std::mutex> l(lock_);
    finished_ = true;
    started_ = false;
  }
  changed_.notify_all();
}

// ---- RTP dump files

RtpFileReaderImp::RtpFileReaderImp(std::FILE* file, bool payloadOnly)
    : FileReaderImp(file, "RtpFileReader", kBufferSize),
      payloadOnly_(payloadOnly),
      parser_(payloadOnly ? webrtc::RtpHeaderParser::Create() : nullptr) {
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: out:" << (payloadOnly ? "payload" : "rtppack");
}

bool RtpFileReaderImp::rewind() {
  // Twice at the start without a record in between: the file has none to give.
  if (rewoundEmpty_) return false;
  rewoundEmpty_ = true;
  startedOver_ = true;
  std::rewind(file_);
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: read rtp file cycle.";
  return true;
}

bool RtpFileReaderImp::readHeader() {
  uint8_t h[rtpdump::kRecordHeader];
  size_t got = std::fread(h, 1, 4, file_);
  if (got < 4) {
    if (!loop_) {
      KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: "
                       << (got == 0 ? "read rtp file end. break input h264 rtp data."
                                    : "read rtp file end. break input rtp rtp data.");
      return false;
    }
    if (!rewind() || std::fread(h, 1, 4, file_) < 4) return false;
  }
  if (std::fread(h + 4, 1, 5, file_) < 5) return false;
  next_.length = readBe32(h);
  next_.kind = h[4];
  next_.time = readBe32(h + 5);
  if (next_.time == 0) {
    next_.time = previousSynthetic_ ? previousSynthetic_ + 5 : static_cast<uint32_t>(rtc::TimeMillis());
    previousSynthetic_ = next_.time;
  }
  pending_ = true;
  return true;
}

bool RtpFileReaderImp::readRecord(uint8_t* buf, int* len) {
  const uint32_t capacity = static_cast<uint32_t>(*len);
  for (;;) {
    if (!pending_ && !readHeader()) return false;
    pending_ = false;
    if (next_.length > capacity) {
      // No packet is that long; skipping it keeps the buffer whole and the reading going.
      KZM_LOG(LS_WARNING) << static_cast<const void*>(this) << ": RtpFileReader: record longer than "
                          << capacity << " skipped. len:" << next_.length;
      if (std::fseek(file_, static_cast<long>(next_.length), SEEK_CUR) != 0) return false;
      continue;
    }
    if (std::fread(buf, 1, next_.length, file_) < next_.length) {
      if (!loop_ || !rewind() || !readHeader()) return false;
      continue;
    }
    break;
  }
  rewoundEmpty_ = false;
  delivered_ = next_;
  *len = static_cast<int>(next_.length);
  payloadMode(buf, len);
  return true;
}

void RtpFileReaderImp::payloadMode(uint8_t* buf, int* len) {
  const int l = *len;
  if (!payloadOnly_ || !parser_ || l < 20) return;
  // The whole packet is parsed: a header with its CSRCs and extension may pass 20 bytes, and
  // the padding's length is the packet's last byte.
  webrtc::RTPHeader header;
  const bool parsed = parser_->Parse(buf, size_t(l), &header);
  if (!parsed && (header.sequenceNumber == 0 || header.timestamp == 0 || header.ssrc == 0)) {
    KZM_LOG(LS_WARNING) << static_cast<const void*>(this) << ": RtpFileReader: rtp pkt parse header failed. len:" << l;
    return;
  }
  const uint16_t seq = header.sequenceNumber;
  const uint32_t ts = header.timestamp;
  ++packets_;
  if (previousSeq_ == 0 || packets_ % kSeqLogEvery == 0)
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: rtp pkt seq:" << seq << " ts:" << ts
                     << " len:" << l << " sum:" << packets_;
  if (seq != static_cast<uint16_t>(previousSeq_ + 1))
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: rtp pkt seq:" << seq << " ts:" << ts
                     << " len:" << l << " sum:" << packets_ << " disorder prev:" << previousSeq_;
  previousSeq_ = seq;
  // A header the parser could not finish tells no length: the packet then goes on whole.
  const size_t strip = header.headerLength + header.paddingLength;
  if (strip > size_t(l)) return;
  const size_t body = size_t(l) - strip;
  std::memmove(buf, buf + header.headerLength, body);
  *len = static_cast<int>(body);
}

void RtpFileReaderImp::deliver(const uint8_t* buf, int len) {
  setHandedOn(delivered_.time);
  if (delivered_.kind == 0) {
    ++units_;
    forEachListener([&](Listener& l) { l.onRtpRecord(buf, len); });
  } else {
    forEachListener([&](Listener& l) { l.onRtpRecord1(buf, len); });
  }
}

int64_t RtpFileReaderImp::dueMs(uint32_t time) {
  if (!anchored_) {
    anchored_ = true;
    anchorMs_ = paceOriginSet_ ? paceStartMs_ : rtc::TimeMillis();
    anchorTime_ = paceOriginSet_ ? paceOriginTime_ : time;
  }
  return anchorMs_ + (int64_t(time) - int64_t(anchorTime_));
}

bool RtpFileReaderImp::waitUntil(int64_t due, uint32_t time) {
  const int64_t now = rtc::TimeMillis();
  const int64_t wait = due - now;
  if (wait <= 0) return keepRunning();
  if (wait > kLongWaitLogMs)
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: diff: " << wait << " ts curr: " << delivered_.time
                     << " next:" << time << " do:" << (now - anchorMs_);
  return pause(wait);
}

bool RtpFileReaderImp::waitForFirst() {
  // With a shared origin the file's first record may lie later on the common time line.
  setHandedOn(delivered_.time);
  return waitUntil(dueMs(delivered_.time), delivered_.time);
}

bool RtpFileReaderImp::waitsomets_break() {
  const uint32_t current = delivered_.time;
  if (!readHeader()) {
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": RtpFileReader: read next pack len failed. ReadHeader";
    return true;
  }
  // A file started over, or times that went back more than a moment (their sender started
  // them afresh): the time line starts again at this record, which goes at once. Times that
  // go back less are delivered at once and leave the time line as it is.
  if (startedOver_ || int64_t(next_.time) + kTimesRestartMs < int64_t(current)) {
    startedOver_ = false;
    anchored_ = true;
    anchorMs_ = rtc::TimeMillis();
    anchorTime_ = next_.time;
  }
  setHandedOn(next_.time);
  waitUntil(dueMs(next_.time), next_.time);
  return false;
}

bool RtpFileReaderImp::firstRecordTime(uint32_t* time) {
  if (!time || !file_ || startedOnce()) return false;
  uint8_t h[rtpdump::kRecordHeader];
  const long at = std::ftell(file_);
  const bool read = std::fseek(file_, 0, SEEK_SET) == 0 && std::fread(h, 1, sizeof(h), file_) == sizeof(h);
  std::fseek(file_, at < 0 ? 0 : at, SEEK_SET);
  if (!read || readBe32(h + 5) == 0) return false;
  *time = readBe32(h + 5);
  return true;
}

FileReader* RtpFileReader::create(const char* name, bool payloadOnly) {
  std::FILE* f = name ? std::fopen(name, "rb") : nullptr;
  if (!f) {
    KZM_LOG(LS_ERROR) << "RtpFileReader::create: open failed: " << (name ? name : "(null)");
    return nullptr;
  }
  return new RtpFileReaderImp(f, payloadOnly);
}

// ---- H.264 Annex B files

H264FileReaderImp::H264FileReaderImp(std::FILE* file)
    : FileReaderImp(file, "H264FileReader", kBufferSize), scan_(kBufferSize) {}

int H264FileReaderImp::findStart(int from) const {
  for (int i = std::max(from, 0); i + 3 <= fill_; ++i) {
    if (scan_[i] == 0 && scan_[i + 1] == 0 && scan_[i + 2] == 1) return (i > from && scan_[i - 1] == 0) ? i - 1 : i;
  }
  return -1;
}

bool H264FileReaderImp::fill() {
  const size_t want = scan_.size() - size_t(fill_);
  const size_t got = std::fread(scan_.data() + fill_, 1, want, file_);
  fill_ += static_cast<int>(got);
  if (got < want) atEnd_ = true;
  return got > 0;
}

bool H264FileReaderImp::readRecord(uint8_t* buf, int* len) {
  for (;;) {
    int start = findStart(0);
    if (start < 0) {
      // No unit begins here: keep only what could be the head of a start code.
      const int keep = std::min(fill_, 3);
      std::memmove(scan_.data(), scan_.data() + fill_ - keep, size_t(keep));
      fill_ = keep;
    } else if (start > 0) {
      std::memmove(scan_.data(), scan_.data() + start, size_t(fill_ - start));
      fill_ -= start;
      start = 0;
    }
    if (start == 0) {
      const int code = scan_[2] == 1 ? 3 : 4;
      int end = findStart(code);
      if (end < 0 && atEnd_ && fill_ > code) end = fill_;  // the last unit ends with the file
      if (end > 0) {
        const int n = std::min(end, *len);
        std::memcpy(buf, scan_.data(), size_t(n));
        std::memmove(scan_.data(), scan_.data() + end, size_t(fill_ - end));
        fill_ -= end;
        *len = n;
        rewoundEmpty_ = false;
        return true;
      }
      if (fill_ == static_cast<int>(scan_.size())) {
        // A unit longer than the buffer cannot be delivered whole: drop it up to the next
        // start code.
        KZM_LOG(LS_WARNING) << static_cast<const void*>(this) << ": H264FileReader: unit longer than " << scan_.size()
                            << " dropped.";
        scan_[code - 1] = 0xff;  // no longer a start code; the scan above drops the rest
        continue;
      }
    }
    if (atEnd_) {
      fill_ = 0;
      if (!loop_) {
        KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": H264FileReader: read h264 file end. break input h264 rtp data.";
        return false;
      }
      if (rewoundEmpty_) return false;
      rewoundEmpty_ = true;
      std::rewind(file_);
      atEnd_ = false;
      KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": H264FileReader: read h264 file cycle.";
    }
    fill();
  }
}

void H264FileReaderImp::deliver(const uint8_t* buf, int len) {
  ++units_;
  forEachListener([&](Listener& l) { l.onH264Unit(buf, len); });
}

bool H264FileReaderImp::waitsomets_break() { return !pause(kH264PaceMs); }

FileReader* H264FileReader::create(const char* name) {
  std::FILE* f = name ? std::fopen(name, "rb") : nullptr;
  if (!f) {
    KZM_LOG(LS_ERROR) << "H264FileReader::create: open failed: " << (name ? name : "(null)");
    return nullptr;
  }
  return new H264FileReaderImp(f);
}
