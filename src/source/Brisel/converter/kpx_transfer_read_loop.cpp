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
    if (rv == 0 && !firstItem) time = itemTimeInSpan(time, ahead);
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
    if (!firstItem && !isMemory_) stepOverGap(time, wallStart);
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
    // Both count from the first item and wrap alike when gaps were stepped over.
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
  KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "Thread: " << threadName
                   << " end. ms_sleep:" << totalSleep;
  sleepMs(300);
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

void CKpxTransferBase::stepOverGap(uint32_t time, uint32_t& wallStart) {
  const uint32_t step = time - lastItemTime_;
  if (static_cast<int32_t>(step) <= kMaxItemJumpMs) return;
  KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "a gap of " << step
                      << " ms in the recording before item time " << time << ", not waited out.";
  wallStart -= step;
  if (audioClockSet_) audioClockStart_ += step;
}

uint32_t CKpxTransferBase::itemTimeInSpan(uint32_t time, HeldItem& ahead) {
  // The recording's clock only moves forward: an item stamped behind it is placed at it.
  const int32_t step = static_cast<int32_t>(time - lastItemTime_);
  if (step < 0) {
    if (step < -kMaxItemJumpMs)
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "item time " << time
                          << " far behind the recording's clock " << lastItemTime_ << ", placed at the clock.";
    return lastItemTime_;
  }
  // Only a disk file is paced by its item times; a live recording is read as it comes.
  if (step <= kMaxItemJumpMs || isMemory_) return time;
  // Far ahead: a pause in the recording when the next item follows it, a damaged time when the
  // next item is back near the clock (or there is none). The media are kept either way.
  if (ahead.data.empty()) ahead.data.resize(kReadBuffer);
  ahead.length = kReadBuffer;
  {
    rtc::CritScope l(&lock_);
    if (!reader_) return lastItemTime_;
    ahead.rv = reader_->getMediaData(ahead.mid, ahead.kind, ahead.time, ahead.data.data(), ahead.length, ahead.params);
  }
  ahead.held = true;
  if (ahead.rv == 0 && static_cast<int32_t>(ahead.time - lastItemTime_) > kMaxItemJumpMs) return time;
  KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "item time " << time << " is " << step
                      << " ms ahead of the recording's clock " << lastItemTime_
                      << " and of the item after it, placed at the clock.";
  return lastItemTime_;
}
