// The converter's read thread: it takes the recording's items in file order, hands each to its
// path, paces itself to the recording's clock or to a processor-load budget, reports progress and
// tells the owner when it has finished. Kept apart from the set-up in kpx_transfer_base.cpp so the
// loop and its timing rules can be read on their own.
#include "kpx_transfer_base.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/result_codes.h"
#include "player_set.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "video_source.h"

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
  std::deque<HeldItem> ahead;
  streamLines_.clear();
  pcmLines_.clear();
  aacLines_.clear();
  userMix_.reset();
  userMixDecided_ = false;
  userMixOutrun_ = false;
  soundHandedOn_ = false;
  aheadBytes_ = 0;
  bool outputWaitGivenUp = false;
  uint32_t lastStatus = nowMs();
  bool endedByRead = false;
  // The span the percentage counts over: the bytes of the data area the reader still had before
  // it at the transfer's start, its items with their headers (0: no percentage can be told).
  uint64_t dataArea = 0;
  // Stopped at the owner's percentage: what was read is converted, but not the whole recording.
  bool stoppedAtPercent = false;
  bool liveEndReached = false;
  bool sourcesFlushed = false;
  // The wait at the input's end: since when, and when a frame last reached an output.
  bool endWaiting = false, endWaitGivenUp = false;
  uint32_t endWaitStart = 0, endLastMove = 0;
  uint64_t endDelivered = 0;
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
      if (!isMemory_ && file_) dataArea = file_->getStats().size;
    }
    // A file output that could not be made (another conversion writes its name, a folder has
    // it) would hold nothing of this conversion: it ends now, not after converting the whole
    // recording into the others.
    if (const int refused = outputsRefused()) {
      result = refused;
      break;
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
    } else if (!ahead.empty()) {
      // Items read to judge one before them come next.
      HeldItem& h = ahead.front();
      rv = h.rv;
      mid.swap(h.mid);
      params.swap(h.params);
      kind = h.kind;
      time = h.time;
      length = h.length;
      if (rv == 0) std::memcpy(buffer.data(), h.data.data(), length);
      aheadBytes_ -= h.data.size();
      ahead.pop_front();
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
    if (rv == 0) {
      if (firstItem) {
        time = startTimeLine(time);
        streamLines_[mid].last = time;
      } else {
        time = itemTimeOnLine(mid, time, ahead);
      }
    }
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
      // Nothing more comes: the video sources give up the pictures they hold back for a next
      // packet, and the mix plays out what it holds, to the recording's end.
      if (!sourcesFlushed) {
        sourcesFlushed = true;
        flushVideoSources();
      }
      audioMediaMs_ = mixEndMs();
      flushUserMix();
      if (!endWaitGivenUp && onReadError()) {
        const uint32_t now = nowMs();
        const uint64_t delivered = playerSet_ ? playerSet_->framesDelivered() : 0;
        if (!endWaiting || delivered != endDelivered) {
          if (!endWaiting) endWaitStart = now;
          endWaiting = true;
          endLastMove = now;
          endDelivered = delivered;
        }
        if (now - endLastMove < uint32_t(kEndStallMs) && now - endWaitStart < uint32_t(kMaxEndWaitMs)) {
          sleepMs(100);
          continue;
        }
        endWaitGivenUp = true;
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the input ended " << (now - endWaitStart)
                            << " ms ago and its streams still hold media that reached no output for "
                            << (now - endLastMove) << " ms; the rest is given up.";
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
      } else if (rv == kKpxInvalidStatus) {
        // The recording was closed under the reader: it has nothing more to give, as at its end.
        result = 0;
        KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "read thread break, read kpx file eof end. ";
      } else {
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "read thread break, read kpx file failed. ret="
                            << rv;
      }
      // What the streams still held never reached the outputs: they are not the whole recording.
      if (endWaitGivenUp && result == 0) {
        result = kKpxBadStream;
      }
      sleepMs(150);
      break;
    }
    bytesRead += length;
    ++itemsRead;
    // The clock moves before the item goes on its way: the mix's inputs take the item as
    // arriving at its own time.
    const uint32_t now = nowMs();
    uint32_t elapsed = 0;
    if (firstItem) {
      wallStart = now;
      firstItemTime_ = time;
      firstItem = false;
      if (playerSet_) playerSet_->setTimeOrigin(time);
    } else {
      elapsed = now - wallStart;
    }
    lastItemTime_ = time;
    itemOffset_ = lastItemTime_ - firstItemTime_;
    onItemOnLine(time, kind);
    if (audioClockSet_ && !isMemory_)
      audioMediaMs_ = std::max<int64_t>(0, static_cast<int32_t>(lastItemTime_ - audioClockStart_));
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
      } else if (dataArea > 0) {
        // What the reader has taken of the data area, headers and all, so that the percentage
        // climbs with the recording to its end; 100 waits for the conversion's success.
        const uint64_t left = file_ ? file_->getStats().size : 0;
        const uint64_t consumed = dataArea > left ? dataArea - left : 0;
        const int percent = static_cast<int>(std::min<uint64_t>(99, consumed * 100 / dataArea));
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
            stoppedAtPercent = true;
            break;
          }
        }
      }
    }
    if (realTime && lag > 3) sleepMs(static_cast<int>(lag));
    // Not a pacing pause: the frames of this item are still on their way through the mix,
    // waited for as long as the mix makes way (a file conversion drops nothing for want of
    // processor time; it takes longer). A mix that makes no way at all is not waited for again.
    if (!isMemory_ && !outputWaitGivenUp) {
      int waited = 0, still = 0;
      uint64_t delivered = playerSet_ ? playerSet_->framesDelivered() : 0;
      for (; running_ && transferring_ && still < kMaxOutputWaitMs && outputBehind(); waited += kOutputWaitStepMs) {
        rtc::Thread::SleepMs(kOutputWaitStepMs);
        const uint64_t now = playerSet_ ? playerSet_->framesDelivered() : 0;
        still = now == delivered ? still + kOutputWaitStepMs : 0;
        delivered = now;
      }
      if (still >= kMaxOutputWaitMs) {
        outputWaitGivenUp = true;
        KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the mix stays behind for " << waited
                            << " ms, " << still << " ms of them without reaching an output; reading on without waiting for it.";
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
  if (endedByRead) flushUserMix();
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
    }
  }
  // A transfer stopped by its owner did not convert the whole recording.
  if (!endedByRead && result == 0 && cancelled_) result = kKpxInvalidStatus;
  // A conversion with nothing to write to (its only output could not be opened) converted
  // nothing.
  if (endedByRead && result == 0 && playerSet_ && !playerSet_->hasOutput() && !hasFrameCallback()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the conversion had no output to write to.";
    result = kKpxOpenFailed;
  }
  if (result == 0 && endedByRead) result = outputsRefused();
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
    }
  }
  // The recording's own sound, read but handed to no output (kept in a form that is not
  // mixed, and with no sound of all users beside it), leaves the conversion without the sound
  // the recording holds: no success.
  uint64_t soundRead = 0;
  for (const auto& r : rawAudioBytes) soundRead += r.second;
  if (endedByRead && result == 0 && playerSet_ && soundRead > 0 && !soundHandedOn_) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the recording's sound (" << soundRead
                        << " bytes) reached no output.";
    result = kKpxNoData;
  }
  // Whether the recording itself was converted whole: an output that failed on its own side
  // (its disk, its server) keeps no working file to name, and costs the others nothing.
  const bool convertedWhole = result == 0 && endedByRead;
  // The files are finished before the result is told: one whose writing failed (the disk
  // full, the file too large, a live stream whose server went) is incomplete, and the
  // conversion into it no success, a live memory recording's as well.
  if (result == 0 && endedByRead && playerSet_ && !playerSet_->finishOutputs()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "an output could not be written whole.";
    result = kKpxNoCapacity;
  }
  // A file whose picture stops (or starts) well apart from its sound does not hold the meeting
  // as its sound does: no success either.
  bool pictureShort = false;
  if (convertedWhole && !isMemory_ && playerSet_) {
    const int64_t shortfall = playerSet_->pictureShortfallMs();
    if (shortfall > kMostPictureShortfallMs) {
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the picture misses " << shortfall
                          << " ms of the sound.";
      pictureShort = true;
      if (result == 0) {
        result = kKpxNoData;
      }
    }
  }
  // Only now, with the result known, do the files take their names: a conversion that failed
  // or was stopped leaves none of its files, and a file of the same name from before stays.
  // Where only an output failed (a live stream's server went), the files written whole beside
  // it still take theirs, while the conversion tells that output's failure; a file that could
  // not be written whole (the disk full, a companion's as well) leaves all of them unnamed.
  const bool onlyLiveFailed = result == kKpxNoCapacity && playerSet_ && !playerSet_->fileWriteFailed();
  if (playerSet_ && convertedWhole && !pictureShort && (result == 0 || onlyLiveFailed)) {
    if (!playerSet_->commitOutputs() && result == 0) {
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "an output could not take its name.";
      result = playerSet_->outputBusy() ? int{vexo::kResultOutputBusy} : int{kKpxNoCapacity};
    }
  } else if (playerSet_) {
    playerSet_->discardOutputs();
  }
  // A transfer stopped at its percentage ends its progress at the last percentage it reached.
  if (result == 0 && endedByRead && !isMemory_ && !stoppedAtPercent) {
    rtc::CritScope c(&callbackLock_);
    if (progress_ && lastReported < 100) progress_(userData_, 100);
  }
  // Every failure, whichever check above found it, is told in the progress as well, as its
  // negated code, for callers that only watch the progress (the plain functions give no finished
  // callback). A transfer its owner stopped tells none: its cancel let the progress go.
  if (result != 0) {
    rtc::CritScope c(&callbackLock_);
    if (progress_) progress_(userData_, -result);
  }
  transferring_ = false;
  IKpxTransfer::FinishedCb finished;
  {
    rtc::CritScope c(&callbackLock_);
    finished = finished_;
  }
  if (finished) finished(userData_, result, std::string());
}

int CKpxTransferBase::outputsRefused() {
  if (!playerSet_) return 0;
  if (playerSet_->outputBusy()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run")
                        << "an output file is being written by another conversion; this one writes nothing.";
    return vexo::kResultOutputBusy;
  }
  if (playerSet_->fileStartFailed()) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "an output file could not be made.";
    return kKpxOpenFailed;
  }
  return 0;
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
  // It never stands at 0, which the video sources read as no time.
  lineShift_ = time & 0xC0000000u;
  if (time == lineShift_) --lineShift_;
  return time - lineShift_;
}

void CKpxTransferBase::flushVideoSources() {
  std::vector<std::shared_ptr<VideoSource>> sources;
  {
    rtc::CritScope l(&lock_);
    for (const auto& v : videoItems_)
      if (v->enabled && v->second) sources.push_back(v->second);
  }
  for (const auto& s : sources) s->flush();
}

bool CKpxTransferBase::readAhead(std::deque<HeldItem>& ahead) {
  if (aheadScratch_.empty()) aheadScratch_.resize(kReadBuffer);
  HeldItem h;
  h.length = kReadBuffer;
  {
    rtc::CritScope l(&lock_);
    if (!reader_) return false;
    h.rv = reader_->getMediaData(h.mid, h.kind, h.time, aheadScratch_.data(), h.length, h.params);
  }
  if (h.rv == 0) h.data.assign(aheadScratch_.begin(), aheadScratch_.begin() + h.length);
  aheadBytes_ += h.data.size();
  ahead.push_back(std::move(h));
  return true;
}

CKpxTransferBase::Votes CKpxTransferBase::askOtherStreams(const std::string& mid, uint32_t own, uint32_t time,
                                                          std::deque<HeldItem>& ahead) {
  Votes v;
  // Every other stream that went on within the longest step of the clock is waited for (up to
  // a bound of items read ahead); any other stream that shows up says its part too.
  std::set<std::string> waiting;
  for (const auto& s : streamLines_)
    if (s.first != mid && int32_t(lastItemTime_ - s.second.last) <= kMaxItemJumpMs) waiting.insert(s.first);
  std::set<std::string> asked;
  bool ownSeen = false;
  for (size_t i = 0;; ++i) {
    if (waiting.empty() && (ownSeen || v.clock + v.item > 0)) break;
    if (i == ahead.size() &&
        (ahead.size() >= kMaxItemsAhead || aheadBytes_ >= kMaxBytesAhead || !readAhead(ahead)))
      break;
    const HeldItem& h = ahead[i];
    if (h.rv != 0) break;
    if (h.mid == mid) {
      if (!ownSeen) {
        ownSeen = true;
        const int32_t next = static_cast<int32_t>(h.time - own);
        v.ownNextFollows = next >= -kMaxItemJumpMs && next <= kMaxItemJumpMs;
      }
      continue;
    }
    if (!asked.insert(h.mid).second) continue;
    waiting.erase(h.mid);
    auto known = streamLines_.find(h.mid);
    const uint32_t other = h.time - lineShift_ - (known == streamLines_.end() ? 0u : known->second.offset);
    const int64_t fromClock = std::abs(int64_t(static_cast<int32_t>(other - lastItemTime_)));
    const int64_t fromItem = std::abs(int64_t(static_cast<int32_t>(other - time)));
    if (fromClock <= fromItem)
      ++v.clock;
    else
      ++v.item;
  }
  return v;
}

uint32_t CKpxTransferBase::itemTimeOnLine(const std::string& mid, uint32_t own, std::deque<HeldItem>& ahead) {
  StreamLine& line = streamLines_[mid];
  auto placed = [&line](uint32_t t) {
    line.last = t;
    return t;
  };
  const uint32_t time = own - lineShift_ - line.offset;
  // Read as a signed step, a jump of exactly 2^31 ms is far behind: far either way is judged
  // alike below, so the sign it gets does not matter.
  const int32_t step = static_cast<int32_t>(time - lastItemTime_);
  // A live recording on its media's times keeps each item's own, however late it was written.
  if (isMemory_ && liveOnMediaTimes_ && step < 0 && step >= -kMaxItemJumpMs) return placed(time);
  // Items of several streams interleave: one a little behind the clock is placed at it. A
  // stream whose times were found off never moves the clock on by itself unasked, so that its
  // damaged times cannot drag the line away bit by bit.
  if (step >= -kItemSlackMs && step <= (line.judged ? 0 : kItemSlackMs))
    return placed(step < 0 ? lastItemTime_ : time);
  if (isMemory_) {
    // A live recording is read as it comes, not paced by its item times, nor read ahead.
    if (step > 0) return placed(time);
    if (step < -kMaxItemJumpMs)
      KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "item time " << own
                          << " far behind the recording's clock, placed at the clock.";
    return placed(lastItemTime_);
  }
  // A stream whose own times were off comes back to the recording's clock (at the clock: it
  // does not move the clock on by itself).
  const uint32_t onClock = own - lineShift_;
  const int32_t back = static_cast<int32_t>(onClock - lastItemTime_);
  if (line.offset != 0 && back >= -kItemSlackMs && back <= kItemSlackMs) {
    KZM_LOG(LS_INFO) << logPrefix("CKpxTransferBase::Run") << "the item times of " << mid
                     << " are back on the recording's clock at " << own << ".";
    line.offset = 0;
    return placed(lastItemTime_);
  }
  // Off the clock, ahead or behind: the writer's clock moved for every stream (a pause, a
  // clock set forward or back) when the other streams go on where this item does; this
  // stream's own times are off when they stay at the clock. Judged by the stream's own next
  // item when no other stream says anything.
  const Votes v = askOtherStreams(mid, own, time, ahead);
  const bool everyStream = v.item > v.clock || (v.item + v.clock == 0 && v.ownNextFollows);
  if (everyStream) {
    if (step > 0 && step <= kMaxItemJumpMs) return placed(time);  // a pause, waited out
    // The jump is left out of the time line for sound and pictures alike: every later item
    // moves by it, so the mix's clock, the pictures' times and the pacing stay one line, and
    // no gap of any length is waited out or filled.
    lineShift_ += static_cast<uint32_t>(step) - kJumpKeptMs;
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the recording's clock jumps by " << step
                        << " ms before item time " << own << "; the jump is left out of the time line.";
    return placed(lastItemTime_ + kJumpKeptMs);
  }
  line.judged = true;
  if (v.item + v.clock == 0) {
    KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "item time " << own << " is " << step
                        << " ms from the recording's clock " << (lastItemTime_ + lineShift_)
                        << " and from the item after it, placed at the clock.";
    return placed(lastItemTime_);
  }
  // This stream alone: its items keep their own pace, on the clock from here on.
  line.offset = onClock - lastItemTime_;
  KZM_LOG(LS_WARNING) << logPrefix("CKpxTransferBase::Run") << "the item times of " << mid << " stand "
                      << static_cast<int32_t>(line.offset) << " ms from the recording's clock at " << own << " ("
                      << v.clock << " other streams stay on the clock, " << v.item
                      << " go with it); its items are placed on the clock.";
  return placed(lastItemTime_);
}
