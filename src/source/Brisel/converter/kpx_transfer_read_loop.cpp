// The converter's read thread: it takes the recording's items in file order, hands each to its
// path, paces itself to the recording's clock or to a processor-load budget, reports progress and
// tells the owner when it has finished. Kept apart from the set-up in kpx_transfer_base.cpp so the
// loop and its timing rules can be read on their own.
#include "kpx_transfer_base.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "player_set.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace {
std::atomic<uint32_t> g_lastCpuLine{0};

uint32_t nowMs() { return rtc::Time32(); }
}  // namespace

void CKpxTransferBase::Run(rtc::Thread* thread) {
  std::vector<uint8_t> buffer(kReadBuffer, 0);
  uint64_t size = 100;
  if (!isMemory_) {
    std::error_code ec;
    size = std::filesystem::file_size(path_, ec);
    if (ec) size = 0;
    if (size == 0 && file_) size = file_->getStats().size;
  }
  // Chosen when the transfer starts, after the owner's settings (transfer hands them over).
  bool realTime = false, paceChosen = false;
  const int overusePeriod = videoIsRtp_ ? 6 : 2;
  int overuseCountdown = overusePeriod;
  int progressCountdown = 0;
  int lastReported = -1;
  int result = 0;
  uint64_t bytesRead = 0, itemsRead = 0;
  int64_t totalSleep = 0;
  uint32_t wallStart = 0;
  bool firstItem = true;
  HeldItem ahead;
  bool outputWaitGivenUp = false;
  uint32_t lastStatus = nowMs();
  bool endedByRead = false;
  bool liveEndReached = false;
  // The recording's own sound read per stream, for the length of its media.
  std::map<std::string, uint64_t> rawAudioBytes;
  const std::string threadName = thread ? thread->name() : name_;
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "Thread: " << threadName
                   << (vexo::statFlag() ? " stat" : "") << " begin... kpx filesize:" << size
                   << " c4overused:" << overusePeriod;
  audioMediaMs_ = isMemory_ ? -1 : 0;
  onRunBegin();
  while (running_) {
    if (!transferring_) {
      sleepMs(100);
      continue;
    }
    if (!paceChosen) {
      realTime = !isFreeRunning() || (!audioDropped_ && needsAudioMixing_);
      paceChosen = true;
    }
    std::string mid, params;
    int kind = 0;
    uint32_t time = 0, length = kReadBuffer;
    int rv;
    // Taken before the read: the writer's last item was written before the end was told, so
    // a read after it that finds nothing has read everything.
    const bool liveEnded = liveInputEnded_.load();
    if (liveEndReached) {
      // What still trickles into a closed live recording (its writer's audio mixer plays on
      // until the last user lets it go) is after the end and not read.
      rv = kKpxEndOfFile;
    } else if (ahead.held) {
      // The item read to judge the one before it comes next.
      rv = ahead.rv;
      mid.swap(ahead.mid);
      params.swap(ahead.params);
      kind = ahead.kind;
      time = ahead.time;
      length = ahead.length;
      if (rv == 0) std::memcpy(buffer.data(), ahead.data.data(), length);
      ahead.held = false;
    } else {
      rtc::CritScope l(&lock_);
      if (!reader_) {
        transferring_ = false;
        result = kKpxBadStream;
        KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "kpxfile_ is null, cancel transfer.";
        break;
      }
      if (readAborted_) {
        transferring_ = false;
        result = kKpxBadStream;
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "converter failed, read thread ends.";
        break;
      }
      rv = reader_->getMediaData(mid, kind, time, buffer.data(), length, params);
    }
    if (rv == 0) time = firstItem ? startTimeLine(time) : itemTimeInSpan(time, ahead);
    if (rv == kKpxNoData && liveEnded && isMemory_) {
      KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "live recording closed and read to its end.";
      liveEndReached = true;
      rv = kKpxEndOfFile;
    }
    if (rv == kKpxNoData) {
      sleepMs(30);
      continue;
    }
    if (rv != 0) {
      // Nothing more to wait for: the mix plays out what it holds, to the recording's end.
      audioMediaMs_ = mixEndMs();
      if (onReadError()) {
        sleepMs(100);
        continue;
      }
      endedByRead = true;
      result = rv;
      if (rv == kKpxEndOfFile) {
        // At the end the reader's stream still holds what did not make a whole item: a
        // recording that stops inside an item (or before a large unreadable rest) was cut
        // off, and what was converted is kept but not reported as a whole conversion.
        const uint64_t unread = (!isMemory_ && file_) ? file_->getStats().size : 0;
        const double left = size > 0 ? double(unread) / double(size) : 0.0;
        if (unread > 0) {
          KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run")
                              << "read kpx file eof, but size incorrect. kpx left percent:" << left
                              << " left bytes:" << unread;
          result = kKpxBadStream;
        } else if (itemsRead == 0) {
          KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "read kpx file eof, but no media item.";
          result = kKpxNoData;
        } else {
          result = 0;
          KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "read thread break, read kpx file eof end. ";
        }
      } else {
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "read thread break, read kpx file failed. ret="
                            << rv;
      }
      sleepMs(150);
      break;
    }
    bytesRead += length;
    ++itemsRead;
    if (kind == kKpxMediaVideo) {
      if (videoIsRtp_)
        rtpVideoData(buffer.data(), length, time, mid);
      else
        rawVideoData(buffer.data(), length, time, mid, params);
    } else if (kind == kKpxMediaAudio && !audioDropped_) {
      if (needsAudioMixing_)
        rtpAudioData(buffer.data(), length, time, mid);
      else
        rawAudioData(buffer.data(), length, time, mid);
      if (!needsAudioMixing_) rawAudioBytes[mid] += length;
    }
    const uint32_t now = nowMs();
    uint32_t elapsed = 0;
    if (firstItem) {
      wallStart = now;
      firstItemTime_ = time;
      firstItem = false;
    } else {
      elapsed = now - wallStart;
    }
    lastItemTime_ = time;
    itemOffset_ = lastItemTime_ - firstItemTime_;
    if (audioClockSet_ && !isMemory_)
      audioMediaMs_ = std::max<int64_t>(0, static_cast<int32_t>(lastItemTime_ - audioClockStart_));
    int64_t lag = 0;
    // Both count from the first item.
    const int32_t lead = static_cast<int32_t>(itemOffset_ - elapsed);
    if (!isMemory_ && lead > 0) {
      lag = int64_t(lead) - 1;
      totalSleep += lag;
    }
    if (now - g_lastCpuLine.load() > 10000) {
      g_lastCpuLine = now;
      const CpuLoad c = CpuLoad::get();
      char line[96];
      vexo::formatToBuffer(line, sizeof(line), "trans:%d cpu:[%d-%d %0.2f-%0.2f] ", liveCount(), c.maxCpus,
                           c.currentCpus, c.systemLoad, c.processLoad);
      KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << line;
    }
    if (now - lastStatus > 10000) {
      lastStatus = now;
      stats_.elapsed = now - transferStart_;
      {
        rtc::CritScope l(&lock_);
        stats_.audioStreams = static_cast<uint16_t>(audioItems_.size());
        stats_.videoStreams = static_cast<uint16_t>(videoItems_.size());
      }
      KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << name_ << "::Run " << statusText(true);
    }
    IKpxTransfer::ProgressCb progress;
    {
      rtc::CritScope c(&callbackLock_);
      progress = progress_;
    }
    if (progress && --progressCountdown <= 0) {
      progressCountdown = 50;
      if (isMemory_) {
        rtc::CritScope c(&callbackLock_);
        if (progress_) progress_(userData_, 5);
        KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "transfer ... len:" << bytesRead;
      } else if (size > 0) {
        // The whole-file size includes headers the items do not count, so the read bytes
        // never quite reach it: 100 is reported once the end is reached.
        const int percent = static_cast<int>(std::min<uint64_t>(99, bytesRead * 100 / size));
        lastPercent_ = percent;
        if (percent > lastReported) {
          {
            rtc::CritScope c(&callbackLock_);
            if (progress_) progress_(userData_, percent);
          }
          lastReported = percent;
          if (percent > stopPercent_) {
            KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "transfer finished with %" << stopPercent_
                             << " file, len:" << bytesRead;
            sleepMs(150);
            endedByRead = true;
            break;
          }
        }
      }
    }
    if (realTime && lag > 3) sleepMs(static_cast<int>(lag));
    // Not a pacing pause: the frames of this item are still on their way through the mix. A
    // mix that makes no way at all is not waited for again.
    if (!isMemory_ && !outputWaitGivenUp) {
      int waited = 0;
      for (; running_ && transferring_ && waited < kMaxOutputWaitMs && outputBehind(); waited += kOutputWaitStepMs)
        rtc::Thread::SleepMs(kOutputWaitStepMs);
      if (waited >= kMaxOutputWaitMs) {
        outputWaitGivenUp = true;
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the mix stays behind for " << waited
                            << " ms; reading on without waiting for it.";
      }
    }
    if (--overuseCountdown <= 0) {
      if (!realTime) {
        int pause = 0;
        if (isMemory_) {
          if (isOverused()) pause = 20;
        } else if (isOverused() || hasBacklog()) {
          pause = 60;
        }
        if (pause == 0 && lag <= 3) pause = 52 - static_cast<int>(std::trunc(cpuLevel_ / 100.0 * 49.0));
        if (pause > 3) sleepMs(pause);
      }
      overuseCountdown = overusePeriod;
    }
  }
  audioMediaMs_ = mixEndMs();
  if (endedByRead && !isMemory_) waitForMixEnd();
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "Thread: " << threadName
                   << " end. ms_sleep:" << totalSleep;
  sleepMs(300);
  // Item times that do not move on with the media (all one time, running backwards) put them
  // all at one moment of the time line, where the outputs keep next to nothing of them: that
  // recording cannot be converted, and its result says so rather than 100 over a stub.
  if (endedByRead && result == 0 && !isMemory_ && !firstItem) {
    const uint64_t media = mediaLengthMs(rawAudioBytes);
    const uint64_t line = uint64_t(lastItemTime_ - firstItemTime_) + kAudioItemMs;
    if (media > 2 * line + kMaxUntimedMediaMs) {
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the item times span " << line
                          << " ms of a recording that holds " << media << " ms of media; its clock is broken.";
      result = kKpxBadStream;
      rtc::CritScope c(&callbackLock_);
      if (progress_) progress_(userData_, -result);
    }
  }
  // A transfer stopped by its owner did not convert the whole recording.
  if (!endedByRead && result == 0 && cancelled_) result = kKpxInvalidStatus;
  if (result == 0 && playerSet_ && playerSet_->outputLost()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "an output was lost while transferring.";
    result = kKpxOpenFailed;
  }
  // Media that could not be decoded, or passed through and dropped by the container, leaves
  // the outputs empty: the conversion is no success, and the progress says so too, with the
  // negated code, for callers that only watch it.
  // A recording that could not be read to its end (cut short, damaged) may still have given
  // the outputs nothing: that is told as no media too, not as a read error over an empty file.
  if (endedByRead && result != kKpxOpenFailed && !isMemory_ && playerSet_ && playerSet_->hasOutput()) {
    auto madeNothing = [this](bool finish) {
      return playerSet_->framesDelivered() == 0 || !playerSet_->outputsTookMedia(finish);
    };
    // What is still queued, or held back by the files, may yet be written.
    if (madeNothing(false)) playerSet_->flush();
    if (madeNothing(true)) {
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "no media reached the outputs.";
      result = kKpxNoData;
      rtc::CritScope c(&callbackLock_);
      if (progress_) progress_(userData_, -result);
    }
  }
  // The files are finished before the result is told: one whose writing failed (the disk
  // full, the file too large, a live stream whose server went) is incomplete, and the
  // conversion into it no success, a live memory recording's as well.
  if (result == 0 && endedByRead && playerSet_ && !playerSet_->finishOutputs()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "an output could not be written whole.";
    result = kKpxNoCapacity;
    rtc::CritScope c(&callbackLock_);
    if (progress_) progress_(userData_, -result);
  }
  if (result == 0 && endedByRead && !isMemory_) {
    rtc::CritScope c(&callbackLock_);
    if (progress_ && lastReported < 100) progress_(userData_, 100);
  }
  transferring_ = false;
  IKpxTransfer::FinishedCb finished;
  {
    rtc::CritScope c(&callbackLock_);
    finished = finished_;
  }
  if (finished) finished(userData_, result, std::string());
}

int64_t CKpxTransferBase::mixEndMs() const {
  // A live recording has no end to stop at; a disk file's mix stops where its last item ends
  // (the lead is what the mixer keeps back before it plays a block).
  if (isMemory_ || !audioClockSet_) return -1;
  const int64_t last = std::max<int64_t>(0, static_cast<int32_t>(lastItemTime_ - audioClockStart_));
  return last + kAudioItemMs + kAudioLeadMs;
}

void CKpxTransferBase::waitForMixEnd() {
  if (!mixer_) return;
  // The mixer plays a block once the media reach the lead beyond it: the whole mix is the
  // mix's end less that lead. Its thread may lag far behind the read thread on a busy machine,
  // and what it gives after the files are finished would be lost.
  const int64_t whole = mixEndMs() - kAudioLeadMs;
  const int64_t behind = whole - mixedMs_.load();
  int64_t last = mixedMs_.load();
  int still = 0, waited = 0;
  while (mixedMs_.load() < whole && still < kMixStallMs) {
    rtc::Thread::SleepMs(kOutputWaitStepMs);
    waited += kOutputWaitStepMs;
    const int64_t now = mixedMs_.load();
    still = now == last ? still + kOutputWaitStepMs : 0;
    last = now;
  }
  if (behind > 0)
    KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "the audio mixer was " << behind
                     << " ms behind the recording's end; waited " << waited << " ms for it.";
  if (mixedMs_.load() < whole)
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the audio mixer stopped at " << mixedMs_.load()
                        << " ms of " << whole << " ms of the recording's sound.";
}

uint64_t CKpxTransferBase::mediaLengthMs(const std::map<std::string, uint64_t>& rawAudioBytes) {
  uint64_t longest = 0;
  rtc::CritScope l(&lock_);
  // An audio packet carries at least one item's sound; a stream of pictures at most 60 a second.
  for (const auto& a : audioItems_) longest = std::max<uint64_t>(longest, uint64_t(a.packets) * kAudioItemMs);
  for (const auto& v : videoItems_) longest = std::max<uint64_t>(longest, uint64_t(v->frames) * 1000 / 60);
  const uint64_t bytesPerSecond = 2ull * uint64_t(std::max(1, audioFileChannels_)) * uint64_t(std::max(1, audioFileSampleRate_));
  for (const auto& r : rawAudioBytes) longest = std::max<uint64_t>(longest, r.second * 1000 / bytesPerSecond);
  return longest;
}

uint32_t CKpxTransferBase::startTimeLine(uint32_t time) {
  // The time line starts where the first item's time stands, less its top two bits: it then
  // runs for days before it would wrap or turn negative as a signed count, wherever the
  // writer's clock stood (a recording written just before its clock wrapped at 2^32 included).
  lineShift_ = time & 0xC0000000u;
  return time - lineShift_;
}

uint32_t CKpxTransferBase::itemTimeInSpan(uint32_t own, HeldItem& ahead) {
  const uint32_t time = own - lineShift_;
  // Read as a signed step, a jump of exactly 2^31 ms is far behind: far either way is judged
  // alike below, so the sign it gets does not matter.
  const int32_t step = static_cast<int32_t>(time - lastItemTime_);
  if (step >= 0 && step <= kMaxItemJumpMs) return time;
  // A little behind (items of several streams interleaved): placed at the clock.
  if (step < 0 && step >= -kMaxItemJumpMs) return lastItemTime_;
  if (isMemory_) {
    // A live recording is read as it comes, not paced by its item times.
    if (step > 0) return time;
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "item time " << own
                        << " far behind the recording's clock, placed at the clock.";
    return lastItemTime_;
  }
  // Far from the clock, ahead or behind: the writer's clock jumped (a long pause, a clock set
  // forward or back) when the next item follows this one, a damaged time when the next item is
  // back near the clock (or there is none). The media are kept either way.
  if (ahead.data.empty()) ahead.data.resize(kReadBuffer);
  ahead.length = kReadBuffer;
  {
    rtc::CritScope l(&lock_);
    if (!reader_) return lastItemTime_;
    ahead.rv = reader_->getMediaData(ahead.mid, ahead.kind, ahead.time, ahead.data.data(), ahead.length, ahead.params);
  }
  ahead.held = true;
  const int32_t next = static_cast<int32_t>(ahead.time - own);
  if (ahead.rv == 0 && next >= -kMaxItemJumpMs && next <= kMaxItemJumpMs) {
    // The jump is left out of the time line for sound and pictures alike: every later item
    // moves by it, so the mix's clock, the pictures' times and the pacing stay one line, and
    // no gap of any length is waited out or filled.
    lineShift_ += static_cast<uint32_t>(step) - kJumpKeptMs;
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the recording's clock jumps by " << step
                        << " ms before item time " << own << "; the jump is left out of the time line.";
    return lastItemTime_ + kJumpKeptMs;
  }
  KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "item time " << own << " is " << step
                      << " ms from the recording's clock " << (lastItemTime_ + lineShift_)
                      << " and from the item after it, placed at the clock.";
  return lastItemTime_;
}
