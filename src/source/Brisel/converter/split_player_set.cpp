#include "split_player_set.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "audio/codec/audio_codec_inst.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "rtc_base/time_utils.h"

namespace {

constexpr const char* kAllUserMid = "audio_alluser";
// A stream whose frames pause this long gets a new file when gaps close files.
constexpr uint64_t kGapMs = 5000;

// Mids and base names come out of the recording (its stream ids and the "filename" of a
// stream's description), so they are taken as one file name inside the output directory:
// separators become '_'. So do dots: the media file adds its own extension and would take
// anything after a dot as the container to write.
std::string oneComponent(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '\0' || c == '.') c = '_';
  return name;
}

std::string fileNameOf(MediaFile* file) {
  char name[512] = {0};
  if (file) file->GetFileName(name, sizeof(name));
  return name;
}

}  // namespace

// ---- FileItem

SplitPlayerSet::FileItem::~FileItem() { closeFile(); }

void SplitPlayerSet::FileItem::setFile(std::shared_ptr<MediaFile> f) {
  file = std::move(f);
  measuredMs = 0;
  pcmBytes = 0;
  fileFrames = 0;
  reopen = false;
  if (!file) return;
  KZM_LOG(LS_INFO) << owner_->logPrefix("SplitPlayerSet::FileItem::setFile") << "set file: " << mid << "_"
                   << (counter - 1);
  // A file that already has its name reports it at once, on this thread.
  file->SetListener(this);
}

void SplitPlayerSet::FileItem::closeFile() {
  if (!file) return;
  owner_->stopFile(*file);
  owner_->keepFinished(std::move(file));
  file.reset();
  // Its entry is complete: the name is not the next file's old name, whose entry it would fill
  // again with that file's measures.
  createdName.clear();
  KZM_LOG(LS_INFO) << owner_->logPrefix("SplitPlayerSet::FileItem::closeFile") << "close file: " << mid << "_"
                   << (counter - 1);
}

void SplitPlayerSet::FileItem::refreshName() { createdName = file ? fileNameOf(file.get()) : std::string(); }

void SplitPlayerSet::FileItem::onFileCreated(const char* name) {
  const std::string old = createdName;
  createdName = name ? name : "";
  owner_->onItemFileCreated(this, old);
}

// ---- SplitPlayerSet

SplitPlayerSet::SplitPlayerSet(IKpxTransfer::Stats* stats) : PlayerSet(stats), allUser_(this, kAllUserMid) {
  name_ = "slt";
}

SplitPlayerSet::~SplitPlayerSet() { SplitPlayerSet::uninit(); }

bool SplitPlayerSet::setPath(const std::string& dir) {
  if (dir.empty()) return false;
  const size_t sep = dir.find_last_of("/\\");
  const std::string last = sep == std::string::npos ? dir : dir.substr(sep + 1);
  // A path that ends in a separator is taken as given; otherwise its last component is the
  // folder itself and gets the separator its files are appended after.
  const std::string result = last.empty() ? dir : dir + "/";
  KZM_LOG(LS_INFO) << logPrefix("SplitPlayerSet::setPath") << "mp4path=" << result;
  {
    rtc::CritScope l(&lock_);
    outputDir_ = result;
  }
  // A folder that cannot be made is not reported here: its files then fail to open.
  std::error_code ec;
  std::filesystem::create_directories(result, ec);
  return true;
}

bool SplitPlayerSet::setFormt4Videos(const std::string& format) {
  KZM_LOG(LS_INFO) << logPrefix("SplitPlayerSet::setFormt4Videos") << "format:" << format;
  rtc::CritScope l(&lock_);
  streamTs_ = format == "ts";
  return true;
}

void SplitPlayerSet::setFileHasAudio(bool on) {
  rtc::CritScope l(&lock_);
  fileHasAudio_ = on;
}

void SplitPlayerSet::setFileCloseNoVideo(bool on) {
  rtc::CritScope l(&lock_);
  fileCloseNoVideo_ = on;
}

void SplitPlayerSet::setAudioIsAac(bool on) {
  rtc::CritScope l(&lock_);
  userAudioAac_ = on;
}

bool SplitPlayerSet::setVideoCodecFn(VideoCodecFn fn) {
  rtc::CritScope l(&lock_);
  videoCodecFn_ = std::move(fn);
  return true;
}

bool SplitPlayerSet::setInfoFn(InfoFn fn) {
  rtc::CritScope l(&lock_);
  infoFn_ = std::move(fn);
  return true;
}

bool SplitPlayerSet::setClockFn(ClockFn fn) {
  rtc::CritScope l(&lock_);
  clockFn_ = std::move(fn);
  return true;
}

bool SplitPlayerSet::setAudioNameFn(NameFn fn) {
  rtc::CritScope l(&lock_);
  audioNameFn_ = std::move(fn);
  return true;
}

bool SplitPlayerSet::setVideoNameFn(NameFn fn) {
  rtc::CritScope l(&lock_);
  videoNameFn_ = std::move(fn);
  return true;
}

std::shared_ptr<MediaFile> SplitPlayerSet::openFile(const std::string& mid, const std::string& name, bool isVideo,
                                                    bool aac, const std::string& format) {
  vexo::ovk::VideoCodec codec = vexo::ovk::kH264;
  MediaType type = audio;
  if (isVideo) {
    type = audio_video;
    if (videoCodecFn_) codec = videoCodecFn_(mid);
  }
  const bool vpx = codec == vexo::ovk::kVp8 || codec == vexo::ovk::kVp9;
  MediaFormat f;
  if (!isVideo)
    f = format == "wav" ? wav : (aac ? mp4_aac : mp4);
  else if (vpx)
    f = webm;
  else if (streamTs_)
    f = aac ? ts : pcm_ts;
  else
    f = aac ? mp4_aac : mp4;
  KZM_LOG(LS_INFO) << logPrefix("SplitPlayerSet::openFile") << (isVideo ? "video" : "audio")
                   << " open file: " << name << " mf:" << static_cast<int>(f);
  const std::string path = (f == ts || f == pcm_ts) ? name + ".ts" : name;
  vexo::ovk::AudioCodecInst description = audioCodec_;
  if (f == wav) description = makeAudioCodecInst(audioCodec_.plfreq, "L16", audioCodec_.channels);
  Slot slot;
  outputReset(slot, path, f, type, codec, description);
  return slot.file;
}

std::string SplitPlayerSet::makeFileName(FileItem* item, bool isVideo) {
  const NameFn& fn = isVideo ? videoNameFn_ : audioNameFn_;
  std::string base = fn ? oneComponent(fn(item->mid)) : std::string();
  if (base.empty()) base = oneComponent(item->mid);
  if (base.empty()) base = isVideo ? "video" : "audio";
  if (item->counter != 0) base += "_" + std::to_string(item->counter);
  ++item->counter;
  // Streams named alike (two cameras a recording names the same, a name that is another
  // stream's id or the all-user sound's) would write one file and destroy both: the later one
  // takes its stream's id besides.
  std::set<std::string>& taken = isVideo ? videoNames_ : audioNames_;
  auto isTaken = [&](const std::string& n) { return taken.count(n) || (!isVideo && n == kAllUserMid); };
  std::string name = base;
  if (isTaken(name)) name = base + "_" + oneComponent(item->mid);
  for (int i = 2; isTaken(name); ++i) name = base + "_" + oneComponent(item->mid) + "_" + std::to_string(i);
  taken.insert(name);
  return outputDir_ + name;
}

SplitPlayerSet::FileItem* SplitPlayerSet::findOrAddVideoItem(const std::string& mid) {
  for (auto& it : videoItems_)
    if (it->mid == mid) return it.get();
  videoItems_.push_back(std::make_unique<FileItem>(this, mid));
  return videoItems_.back().get();
}

void SplitPlayerSet::openVideoFile(FileItem* item, const std::string& format, const char* method) {
  const std::string name = makeFileName(item, true);
  item->takesSound = fileHasAudio_;
  item->soundStarted = false;
  std::shared_ptr<MediaFile> f = openFile(item->mid, name, true, inputAac_, format);
  if (f) f->SetPlaceholderVideo(placeholder_);
  // Until its first frame, which may come much later (a file made early).
  item->startMs = clockNowMs();
  item->setFile(std::move(f));
  KZM_LOG_LOGIC() << logPrefix(method) << "out video: " << item->mid
                  << " start:" << vexo::time2String(item->startMs / 1000, true) << " new video file:" << name;
}

void SplitPlayerSet::addEntryFor(FileItem* item) {
  if (item->createdName.empty()) item->refreshName();
  Json::Value entry(Json::objectValue);
  entry["file"] = item->createdName;
  entries_.push_back(entry);
}

Json::Value* SplitPlayerSet::findFileInfo(const std::string& name) {
  rtc::CritScope l(&lock_);
  for (auto& e : entries_)
    if (e["file"].asString() == name) return &e;
  return nullptr;
}

int64_t SplitPlayerSet::fileLengthMs(const FileItem& item) const {
  if (item.sound) {
    // The pieces of a sound carry no length of their own (the last one a mix hands on is
    // longer than the spacing before it), and an encoder holds the last of it back while the
    // file runs: PCM, one continuous sound from the file's start, is as long as it is; coded
    // sound as long as its file measured it.
    const uint64_t bytesPerSecond =
        2ull * uint64_t(std::max(1, audioCodec_.channels)) * uint64_t(std::max(1, audioCodec_.plfreq));
    if (item.pcmBytes > 0) return static_cast<int64_t>(item.pcmBytes * 1000 / bytesPerSecond);
    return item.measuredMs > 0 ? item.measuredMs : playedMs(item.stats);
  }
  // Not what the file measures: a stream's later files keep the stream's time line, so that
  // counts the time before their first frame.
  return playedMs(item.fileFirstTs, item.stats.prevTs, item.stats.lastTs, item.fileFrames);
}

void SplitPlayerSet::fillFileInfo(FileItem* item, Json::Value& entry) {
  rtc::CritScope l(&lock_);
  const int64_t length = fileLengthMs(*item);
  if (stats_ && stats_->start != 0) {
    // Cut to whole seconds only here, so that the end is where the file's last frame ends.
    entry["start"] = vexo::time2String(item->startMs / 1000, true);
    entry["end"] = vexo::time2String((item->startMs + static_cast<uint64_t>(length)) / 1000, true);
  } else {
    entry["span"] = static_cast<int>(length / 1000);
  }
  if (infoFn_) {
    std::string info;
    infoFn_(item->mid, info);
    if (!info.empty()) entry["info"] = info;
  }
}

void SplitPlayerSet::onItemFileCreated(FileItem* item, const std::string& oldName) {
  {
    rtc::CritScope l(&lock_);
    if (item != &allUser_) {
      if (!oldName.empty())
        if (Json::Value* e = findFileInfo(oldName)) fillFileInfo(item, *e);
      if (item->file) {
        if (Json::Value* e = findFileInfo(item->createdName))
          fillFileInfo(item, *e);
        else
          addEntryFor(item);
      }
    }
  }
  PlayerSet::onFileCreated(item->createdName.c_str());
}

bool SplitPlayerSet::dropIfEmpty(FileItem* item) {
  if (!item->file || tookMedia(*item->file)) return false;
  stopFile(*item->file);
  if (tookMedia(*item->file)) return false;
  if (item->createdName.empty()) item->refreshName();
  const std::string name = item->createdName.empty() ? fileNameOf(item->file.get()) : item->createdName;
  // Its working file goes; a file of its name from before is none of this conversion's and stays.
  item->file->Discard();
  item->closeFile();
  KZM_LOG(LS_WARNING) << logPrefix("SplitPlayerSet::dropIfEmpty") << "no media reached the file of " << item->mid
                      << ", removed: " << name;
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if ((*it)["file"].asString() == name) {
      entries_.erase(it);
      break;
    }
  ++emptyFilesRemoved_;
  return true;
}

bool SplitPlayerSet::outputsTookMedia(bool finish) {
  rtc::CritScope l(&lock_);
  bool all = emptyFilesRemoved_ == 0;
  auto look = [&](FileItem* item) {
    if (!item->file) return;
    if (finish)
      all = !dropIfEmpty(item) && all;
    else
      all = tookMedia(*item->file) && all;
  };
  look(&allUser_);
  for (auto& it : videoItems_) look(it.get());
  for (auto& it : userAudioItems_) look(it.get());
  return all;
}

void SplitPlayerSet::finishFile(FileItem* item, bool close) {
  if (!item->file) return;
  // A file closed with nothing in it is no output: it goes, and the conversion hears of it.
  if (close && dropIfEmpty(item)) return;
  int a = 0, v = 0;
  if (!outputsFinished_ && item->file->GetDuration(&a, &v) == 0) item->measuredMs = std::max(a, v);
  if (item->createdName.empty()) item->refreshName();
  Json::Value* e = findFileInfo(item->createdName);
  if (!e) {
    addEntryFor(item);
    e = &entries_.back();
  }
  fillFileInfo(item, *e);
  if (close) item->closeFile();
}

int SplitPlayerSet::inputVideo(const uint8_t* data, uint32_t length, uint64_t time, bool keyFrame,
                               const std::string& mid, const std::string& format) {
  if (!running_) return kKpxInvalidStatus;
  if (!data || length == 0) {
    KZM_LOG(LS_WARNING) << logPrefix("SplitPlayerSet::inputVideo") << "out video: invalid buf! mid:" << mid;
    return kKpxInvalidParam;
  }
  rtc::CritScope l(&lock_);
  const size_t before = videoItems_.size();
  FileItem* item = findOrAddVideoItem(mid);
  bool needFile = videoItems_.size() != before;
  if (!item->timeBaseSet) {
    item->timeBase = time - 10;
    item->timeBaseSet = true;
  }
  // The base may have wrapped below 0 for a stream starting under 10 ms; the difference is
  // still right. A frame from before the stream's first one goes in at the start.
  const int64_t diff = static_cast<int64_t>(time - item->timeBase);
  const uint64_t rel = diff > 0 ? static_cast<uint64_t>(diff) : 0;
  if (fileCloseNoVideo_ && item->stats.packets > 0 && static_cast<int64_t>(rel) >= item->stats.lastTs &&
      rel - static_cast<uint64_t>(item->stats.lastTs) >= kGapMs) {
    finishFile(item, true);
    needFile = true;
  }
  // Shown again by the layout: a new file can start only at a key frame, as its muxer does.
  if (item->reopen && !item->file && keyFrame) needFile = true;
  if (needFile) openVideoFile(item, format, "SplitPlayerSet::inputVideo");
  if (item->file && item->fileFrames++ == 0) {
    item->fileFirstTs = static_cast<int64_t>(rel);
    item->startMs = clockNowMs();
  }
  countFrame(item->stats, rel, length, keyFrame, false);
  KZM_LOG_LOGIC() << logPrefix("SplitPlayerSet::inputVideo") << "out video: "
                  << static_cast<const void*>(item->file.get()) << " ats:" << time << " "
                  << item->stats.toString();
  if (item->file) item->file->IncomingVideoData(data, length, rel);
  return 0;
}

void SplitPlayerSet::createFile(const std::string& format, std::string mid) {
  rtc::CritScope l(&lock_);
  FileItem* item = findOrAddVideoItem(mid);
  // Made twice for one stream: the first file is finished, not dropped unwritten.
  finishFile(item, true);
  openVideoFile(item, format, "SplitPlayerSet::createFile");
}

void SplitPlayerSet::closeVideo(const std::string& mid) {
  rtc::CritScope l(&lock_);
  for (auto& it : videoItems_)
    if (it->mid == mid) {
      finishFile(it.get(), true);
      it->reopen = false;
      return;
    }
}

void SplitPlayerSet::reopenVideo(const std::string& mid) {
  rtc::CritScope l(&lock_);
  for (auto& it : videoItems_)
    if (it->mid == mid) {
      if (!it->file) it->reopen = true;
      return;
    }
}

void SplitPlayerSet::inputAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string& format) {
  if (!running_ || !data || length == 0) return;
  countFrame(audioStats_, time, length, false, true);
  rtc::CritScope l(&lock_);
  if (!allUser_.file) {
    allUser_.mid = kAllUserMid;
    std::shared_ptr<MediaFile> f = openFile(kAllUserMid, outputDir_ + kAllUserMid, false, inputAac_, format);
    allUser_.startMs = clockNowMs();
    allUser_.sound = true;
    allUser_.setFile(std::move(f));
    KZM_LOG_LOGIC() << logPrefix("SplitPlayerSet::inputAudio") << "out audio: start:"
                    << vexo::time2String(allUser_.startMs / 1000, true) << " file:" << kAllUserMid;
  }
  // The sound files' PCM is one continuous sound from each file's start (time 0).
  if (allUser_.file) {
    allUser_.file->IncomingAudioData(data, length, inputAac_ ? time : 0);
    if (!inputAac_) allUser_.pcmBytes += length;
  }
  // A camera file's sound goes on its pictures' time line: silence from its first picture up
  // to the sound's first time goes first. A camera turned on while the meeting's sound ran
  // starts its file at its first picture, so the PCM from before that picture (the mix may
  // hand it on after the picture) is left out; it would push the rest behind the pictures.
  if (fileHasAudio_)
    for (auto& it : videoItems_)
      if (it->file && it->takesSound && it->timeBaseSet) {
        const int64_t rel = static_cast<int64_t>(time - it->timeBase);
        if (inputAac_) {
          // A coded frame is stamped where its sound ends: one that ends before the file's
          // start is no part of it (at the start it would push the rest behind the pictures).
          if (rel > 0) it->file->IncomingAudioData(data, length, static_cast<uint64_t>(rel));
          continue;
        }
        const uint64_t rate = uint64_t(std::max(1, audioCodec_.plfreq));
        const uint64_t frame = 2u * uint64_t(std::max(1, audioCodec_.channels));
        // The bytes of the whole samples in the given ms.
        auto bytesOf = [rate, frame](uint64_t ms) { return ms * rate / 1000 * frame; };
        uint32_t skip = 0;
        if (!it->soundStarted) {
          if (rel < 0) {
            const uint64_t before = bytesOf(static_cast<uint64_t>(-rel));
            if (before >= length) continue;
            skip = static_cast<uint32_t>(before);
          } else {
            const uint64_t bytes = std::min<uint64_t>(bytesOf(static_cast<uint64_t>(rel)), kScratch);
            const std::vector<uint8_t> silence(static_cast<size_t>(bytes), 0);
            if (!silence.empty())
              it->file->IncomingAudioData(silence.data(), static_cast<uint32_t>(silence.size()), 0);
          }
          it->soundStarted = true;
        }
        it->file->IncomingAudioData(data + skip, length - skip, 0);
      }
}

// Only the buffer thread hands frames over this way, and this set runs none.
void SplitPlayerSet::deliverAudio(const uint8_t* data, uint32_t length, uint64_t time) {
  inputAudio(data, length, time, std::string());
}

// A buffered video record carries no stream id, so it cannot be placed in a stream's file; the
// record is read out whole so that the buffer stays in step, and dropped.
void SplitPlayerSet::readBufferedVideo(KpxStream& buffer, uint8_t* scratch, uint32_t length, uint64_t time) {
  rtc::CritScope l(&lock_);
  uint8_t header[4 + 4 + 1 + 1 + 1];
  buffer.read(header, sizeof(header));
  buffer.read(scratch, length);
  KZM_LOG(LS_WARNING) << logPrefix("SplitPlayerSet::readBufferedVideo") << "no stream for buffered video, ats:"
                      << time << " len:" << length;
}

void SplitPlayerSet::inputUserAudio(const uint8_t* data, uint32_t length, uint64_t time, const std::string& mid,
                                    const std::string& format) {
  if (!running_ || !data || length == 0) return;
  rtc::CritScope l(&lock_);
  FileItem* item = nullptr;
  for (auto& it : userAudioItems_)
    if (it->mid == mid) item = it.get();
  if (!item) {
    userAudioItems_.push_back(std::make_unique<FileItem>(this, mid));
    item = userAudioItems_.back().get();
    const std::string name = makeFileName(item, false);
    std::shared_ptr<MediaFile> f = openFile(mid, name, false, userAudioAac_, format);
    item->startMs = clockNowMs();
    item->sound = true;
    item->setFile(std::move(f));
    KZM_LOG_LOGIC() << logPrefix("SplitPlayerSet::inputUserAudio") << "out audio: " << mid
                    << " start:" << vexo::time2String(item->startMs / 1000, true) << " new audio file:" << name;
  }
  // Counted apart from the set's statistics: its own, for its file's length.
  item->stats.update(static_cast<int64_t>(time), length, false);
  KZM_LOG_LOGIC() << logPrefix("SplitPlayerSet::inputUserAudio") << "out audio: "
                  << static_cast<const void*>(item->file.get()) << " ats:" << time << " " << item->stats.toString();
  if (item->file) {
    item->file->IncomingAudioData(data, length, userAudioAac_ ? time : 0);
    if (!userAudioAac_) item->pcmBytes += length;
  }
}

void SplitPlayerSet::getFileNames(std::vector<std::string>& names) {
  rtc::CritScope l(&lock_);
  for (auto& it : videoItems_)
    if (it->file) names.push_back(fileNameOf(it->file.get()));
}

void SplitPlayerSet::openFiles(std::vector<MediaFile*>& files) {
  if (allUser_.file) files.push_back(allUser_.file.get());
  for (auto& it : videoItems_)
    if (it->file) files.push_back(it->file.get());
  for (auto& it : userAudioItems_)
    if (it->file) files.push_back(it->file.get());
}

void SplitPlayerSet::updateSpans() {
  if (!stats_ || outputsFinished_) return;
  rtc::CritScope l(&lock_);
  auto measure = [](FileItem& item) {
    int a = 0, v = 0;
    if (item.file && item.file->GetDuration(&a, &v) == 0) item.measuredMs = std::max(a, v);
  };
  measure(allUser_);
  int64_t videoMs = 0;
  for (auto& it : videoItems_) {
    measure(*it);
    if (it->file) videoMs = std::max(videoMs, it->measuredMs);
  }
  for (auto& it : userAudioItems_) measure(*it);
  // A stream file tells the length of its pictures, whether or not it takes the sound: the
  // sound's span is its own file's.
  stats_->audioSpan = static_cast<uint32_t>(allUser_.file ? fileLengthMs(allUser_) : 0);
  stats_->videoSpan = static_cast<uint32_t>(videoMs);
}

bool SplitPlayerSet::finishOutputs() {
  updateStats(true);
  updateStats(false);
  return PlayerSet::finishOutputs();
}

void SplitPlayerSet::updateStats(bool audioSide) {
  if (audioSide) {
    PlayerSet::updateStats(true);
    return;
  }
  // Once the set is let go its streams are forgotten: the record keeps their final values.
  if (!stats_ || !initialised_) return;
  rtc::CritScope l(&lock_);
  const uint32_t now = rtc::Time32();
  if (!videoItems_.empty()) videoStatsToRecord(videoItems_.front()->stats, now);
  // The conversion lasts as long as its longest stream: the sound, or any of the videos.
  int64_t longest = std::max(playedMs(audioStats_), allUser_.file ? fileLengthMs(allUser_) : int64_t(0));
  for (auto& it : videoItems_) longest = std::max(longest, playedMs(it->stats));
  stats_->duration = static_cast<uint32_t>(longest);
  for (auto& it : videoItems_) {
    vexo::StreamStats& s = it->stats;
    if (!it->file || !s.windowStart || now - s.windowStart <= 3000) continue;
    s.restartWindow(now);
  }
}

void SplitPlayerSet::addRecInfo(Json::Value& root) {
  updateSpans();
  rtc::CritScope l(&lock_);
  if (allUser_.file && allUser_.createdName.empty()) allUser_.refreshName();
  // A file whose writing failed is no output: the summary does not name it.
  if (allUser_.file && !outputFailed(allUser_.createdName)) {
    Json::Value audioEntry(Json::objectValue);
    audioEntry["file"] = allUser_.createdName;
    allUser_.stats = audioStats_;
    fillFileInfo(&allUser_, audioEntry);
    root["audio"] = audioEntry;
  }
  if (videoItems_.empty()) return;
  // A closed file's entry was filled when it closed; frames a closed stream still counts
  // afterwards are in no file and do not lengthen it.
  for (auto& it : videoItems_)
    if (it->file)
      if (Json::Value* e = findFileInfo(it->createdName)) fillFileInfo(it.get(), *e);
  for (auto& it : userAudioItems_)
    if (it->file)
      if (Json::Value* e = findFileInfo(it->createdName)) fillFileInfo(it.get(), *e);
  Json::Value videos(Json::nullValue);
  for (const auto& e : entries_)
    if (!outputFailed(e["file"].asString())) videos.append(e);
  root["videos"] = videos;
  entries_.clear();
}

void SplitPlayerSet::uninit() {
  if (!initialised_) return;
  updateSpans();
  KZM_LOG(LS_INFO) << logPrefix("SplitPlayerSet::uninit") << name_ << (fileHasAudio_ ? " file has audio," : "")
                   << (fileCloseNoVideo_ ? " file close novideo," : "") << " videos:" << videoItems_.size();
  // The video counters are final while the streams are still known; the base's last update
  // comes after they are gone.
  updateStats(false);
  initialised_ = false;
  running_ = false;
  {
    rtc::CritScope l(&lock_);
    videoItems_.clear();  // each item stops and releases its file
    userAudioItems_.clear();
    allUser_.closeFile();
    allUser_.mid.clear();
    allUser_.counter = 0;
    allUser_.createdName.clear();
    allUser_.stats.reset();
    PlayerSet::uninit();
    videoCodecFn_ = nullptr;
    infoFn_ = nullptr;
    clockFn_ = nullptr;
    audioNameFn_ = nullptr;
    videoNameFn_ = nullptr;
    videoNames_.clear();
    audioNames_.clear();
    entries_.clear();
    emptyFilesRemoved_ = 0;
  }
  KZM_LOG(LS_INFO) << logPrefix("SplitPlayerSet::uninit") << "end.";
}
