// The mixed converter's layout side: the recording's layout events replayed into the merger,
// the choice between passing a sole video through and mixing, the shared screen as the main
// view with thumbnails beside it, and where each encoded frame goes.
#include <algorithm>
#include <cstdio>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "kpx2player.h"
#include "player_set.h"
#include "video_source.h"

namespace {
// Thumbnails beside a shared screen: a column at the right edge.
constexpr float kThumbX = 0.8f;
constexpr float kThumbSide = 0.2f;
}  // namespace

std::shared_ptr<EncodedFrameTransport> CKpx2Player::mergerInput(VideoItem* item) const {
  return std::static_pointer_cast<EncodedFrameTransport>(item->first);
}

void CKpx2Player::placeInMerger(VideoItem* item, uint16_t layer, float x, float y, float w, float h) {
  merger_->updateVideo(item->idText(), layer, x, y, w, h);
  rememberPlacement(item->idText(), x, y, w, h);
}

void CKpx2Player::rememberPlacement(const std::string& id, float x, float y, float w, float h) {
  auto it = std::find_if(placements_.begin(), placements_.end(), [&id](const Placement& p) { return p.id == id; });
  if (it == placements_.end()) it = placements_.insert(placements_.end(), Placement{id, 0, 0, 0, 0});
  *it = Placement{id, x, y, w, h};
}

bool CKpx2Player::placement(const std::string& mergerId, float& x, float& y, float& w, float& h) {
  rtc::CritScope l(&lock_);
  for (const auto& p : placements_)
    if (p.id == mergerId) {
      x = p.x;
      y = p.y;
      w = p.w;
      h = p.h;
      return true;
    }
  return false;
}

CKpxTransferBase::VideoItem* CKpx2Player::layoutItem(const std::string& method, const std::string& mid, const std::string& text) {
  VideoItem* item = findVideoItem(mid);
  if (RT_FAILED(vexo::InputPointArgValid(item))) {
    KZM_LOG_FAILED(method, "(RT_FAILED(vexo::InputPointArgValid(item)))");
    return nullptr;
  }
  KZM_LOG(LS_INFO) << prefix(method.c_str()) << "item:" << item->idText() << text;
  return item;
}

void CKpx2Player::uiLayoutEvent(const std::string& type, const std::string& value, unsigned time) {
  const std::string method = "CKpx2Player::uiLayoutEvent";
  const std::string text = vexo::uiLayoutToText(time, type, value);
  if (type != "audio-add" && type != "audio-rmv") composeBeforeLayoutEvent();
  if (type == "video-add") {
    std::string mid, description;
    uint16_t index = 0;
    float x = 0, y = 0, w = 0, h = 0;
    if (!IKpxFile::videoadd4string(value, mid, index, x, y, w, h, description)) {
      KZM_LOG(LS_WARNING) << prefix(method.c_str()) << "bad layout value:" << text;
      return;
    }
    VideoItem* item;
    const char* word;
    {
      rtc::CritScope l(&lock_);
      // Back at the moment it was removed: it keeps its decoder, its picture and its source.
      pendingRemovals_.erase(std::remove(pendingRemovals_.begin(), pendingRemovals_.end(), mid),
                             pendingRemovals_.end());
      item = findVideoItem(mid);
      if (item) {
        item->place(index, x, y, w, h, description);
        item->enabled = true;
        word = "update";
      } else {
        item = addVideoItem(mid, index, x, y, w, h, description);
        word = "add";
      }
    }
    KZM_LOG(LS_INFO) << prefix(method.c_str()) << word << " item:" << item->idText() << text;
    updateMixSole();
    rtc::CritScope l(&lock_);
    // The stream joins the merger as soon as it is announced (see joinMerger).
    if (merger_ && item->enabled) joinMerger(item, item->codec);
    updateMixItem(item, false);
    return;
  }
  if (type == "mergeview") {
    uint16_t width = 0, height = 0;
    if (!IKpxFile::mergeview4string(value, width, height) || !usableViewSize(width, height)) {
      // A size the composer cannot make (damaged or hostile recording) is not taken.
      KZM_LOG(LS_WARNING) << prefix(method.c_str()) << "view size out of range, not used:" << text;
      return;
    }
    rtc::CritScope l(&lock_);
    layoutWidth_ = width;
    layoutHeight_ = height;
    viewWidth_ = std::max(viewWidth_, width);
    viewHeight_ = std::max(viewHeight_, height);
    KZM_LOG(LS_INFO) << prefix(method.c_str()) << "max:" << viewWidth_ << "x" << viewHeight_ << text;
    if (merger_) {
      if (merger_->getMixer()) merger_->getMixer()->setViewSize(viewWidth_, viewHeight_);
      mixed_->setVideoSize(viewWidth_, viewHeight_);
    }
    return;
  }
  if (type == "video-type") {
    std::string mid;
    uint16_t kind = 0;
    IKpxFile::videotype4string(value, mid, kind);
    rtc::CritScope l(&lock_);
    if (mid.empty() && kind == 2) {
      if (merger_ && merger_->getMixer()) merger_->getMixer()->setMainVideo(std::string());
      mainVideo_.clear();
      KZM_LOG(LS_INFO) << prefix(method.c_str()) << "main clear.";
      return;
    }
    VideoItem* item = layoutItem(method, mid, text);
    if (!item) return;
    const std::string id = item->idText();
    YUVMixer* mixer = merger_ ? merger_->getMixer() : nullptr;
    switch (kind) {
      case 2:
        if (mixer) mixer->setMainVideo(id);
        mainVideo_ = id;
        break;
      case 4:
        if (mixer) {
          mixer->setMainAsview(true);
          mixer->setMainVideo(id);
        }
        mainVideo_ = id;
        break;
      case 3:
        if (mixer) mixer->setVideoFocus(id);
        break;
      case 1:
        item->isScreen = true;
        i_updateviewwh();
        changeMixMode(item, true);
        break;
      default:
        break;
    }
    return;
  }
  if (type == "autolayout") {
    bool on = false;
    IKpxFile::autolayout4string(value, on);
    rtc::CritScope l(&lock_);
    autoLayout_ = on;
    KZM_LOG(LS_INFO) << prefix(method.c_str()) << text;
    if (merger_ && merger_->getMixer()) merger_->getMixer()->setAutoLayout(on);
    return;
  }
  if (type == "autoparams4subv" || type == "autoparams4main") {
    float a = 0, b = 0, c = 0, d = 0;
    IKpxFile::autoparams4string(value, a, b, c, d);
    KZM_LOG(LS_INFO) << prefix(method.c_str()) << text;
    rtc::CritScope l(&lock_);
    if (!merger_ || !merger_->getMixer()) return;
    if (type == "autoparams4subv")
      merger_->getMixer()->setAutoParams4Subv(a, b, c, d);
    else
      merger_->getMixer()->setAutoParams4Main(a, b, c, d);
    return;
  }
  if (type == "video-rmv") {
    std::string mid;
    IKpxFile::videormv4string(value, mid);
    VideoItem* item = layoutItem(method, mid, text);
    if (!item) return;
    const std::string id = item->idText();
    {
      rtc::CritScope l(&lock_);
      // A video passed through keeps its source the same way: a new one would drop every
      // frame up to the stream's next key picture, and the file's last picture would stand for
      // the whole gap.
      if (!merger_ || (item->first && !item->isScreen && !screenMode_ && mainVideo_ != id)) {
        // Taken off the picture once the recording moves on (see settleRemovals): the client
        // hides and shows its views again with a "video-rmv" and a "video-add" at one moment,
        // and through them the stream keeps its decoder and its picture instead of waiting for
        // its next key picture. Its frames stop now.
        item->enabled = false;
        if (std::find(pendingRemovals_.begin(), pendingRemovals_.end(), mid) == pendingRemovals_.end())
          pendingRemovals_.push_back(mid);
      } else {
        updateMixItem(item, true);
      }
    }
    updateMixSole();
    rtc::CritScope l(&lock_);
    if (item->isScreen)
      changeMixMode(item, false);
    else if (screenMode_)
      relayoutVideos();
    if (mainVideo_ == id) mainVideo_.clear();
    return;
  }
  if (type == "osdtxt-add" || type == "osdimg-add" || type == "osdtsi-add") {
    KZM_LOG(LS_INFO) << prefix(method.c_str()) << text;
    if (!currentMerger()) {
      // An overlay is drawn by the composer: a passed-through video has to be mixed now.
      setMixSoleVideo(true);
      updateMixSole();
    }
    applyOsd(type, value);
    return;
  }
  if (type == "osd-rmv") {
    KZM_LOG(LS_INFO) << prefix(method.c_str()) << text;
    uint16_t id = 0;
    IKpxFile::osdrmv4string(value, id);
    rtc::CritScope l(&lock_);
    if (merger_ && merger_->getMixer()) merger_->getMixer()->removeOsd(id);
    return;
  }
  if (type == "audio-add" || type == "audio-rmv") {
    std::string mid, info;
    IKpxFile::audioadd4string(value, mid, info);
    rtc::CritScope l(&lock_);
    if (!findAudioItem(mid)) audioItems_.emplace_back(++itemCount_, mid, info);
    return;
  }
  KZM_LOG(LS_WARNING) << prefix(method.c_str()) << "unexpected uilayout: " << vexo::uintToPaddedString(time, 7) << " "
                      << type << " " << value;
}

void CKpx2Player::composeBeforeLayoutEvent() {
  if (isMemory_) return;  // a live recording's composer keeps its own pace
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (!m || !m->getMixer()) return;
  // The event comes as the reading reaches its time; the composer may lag behind the reading by
  // what a busy machine costs it. The views the items read before the event settle are made
  // without it, the later ones with it, wherever the composer stood when the event came.
  if (!m->getMixer()->composeWhatWasRead(kLayoutWaitMs))
    KZM_LOG(LS_WARNING) << addressPrefix() << "the composer made no way for " << kLayoutWaitMs
                        << " ms; a layout event reaches it without waiting.";
}

void CKpx2Player::settleRemovals() {
  rtc::CritScope l(&lock_);
  if (pendingRemovals_.empty()) return;
  std::vector<std::string> due;
  due.swap(pendingRemovals_);
  for (const auto& mid : due) {
    VideoItem* item = findVideoItem(mid);
    if (item && !item->enabled) updateMixItem(item, true);
  }
}

void CKpx2Player::onItemOnLine(uint32_t time, int kind) {
  settleRemovals();
  if (isMemory_) return;  // a live recording's composer keeps its own pace
  // Told before the item goes on its way: every item before it was handed on.
  if (std::shared_ptr<VideoMerger> m = currentMerger())
    if (m->getMixer()) m->getMixer()->setReadPosition(time);
  if (!line_.started) {
    line_.started = true;
    line_.origin = line_.since = time;
    stampOrigin_ = time;
    rtc::CritScope l(&lock_);  // the owner may set the time stamp meanwhile
    applyTimestampBegin();
  } else if (static_cast<int32_t>(time - line_.last) > static_cast<int32_t>(kLinePauseMs) ||
             static_cast<int32_t>(time - line_.last) < 0) {
    line_.since = time;  // the recording paused: no picture is owed for the pause
  }
  line_.last = time;
  // Without sound there is nothing for the picture to cover.
  if (kind == kKpxMediaAudio && !audioDropped_) line_.sound = true;
  if (!line_.sound) return;
  composeLateSoleVideo(time, false);
  // Told as the line moves on by a sound packet or after a pause, not for every item.
  if (line_.told && line_.since == line_.toldSince && time - line_.toldAt < kAudioPacketMs) return;
  tellMeetingTime(false);
}

void CKpx2Player::tellMeetingTime(bool ended) {
  if (isMemory_ || !line_.started) return;
  std::shared_ptr<VideoMerger> m = currentMerger();
  if (!m || !m->getMixer()) return;
  // The sound of the last item runs one packet on.
  const uint32_t now = ended ? line_.last + kAudioPacketMs : line_.last;
  uint32_t since = line_.since;
  if (line_.solePictureSeen) {
    // The pictures passed through cover the meeting up to their last: a composer made after them
    // (an overlay came, or the video had to be mixed) fills nothing before it, and its first view
    // comes a step after it, so that the file's picture times keep rising at the interval.
    const uint32_t after = line_.soleLast + (line_.soleStep != 0 ? line_.soleStep : kFirstViewStepMs);
    if (static_cast<int32_t>(after - since) > 0) since = after;
  }
  m->getMixer()->setMeetingTime(now, since, ended);
  line_.told = true;
  line_.toldAt = line_.last;
  line_.toldSince = line_.since;
}

void CKpx2Player::composeLateSoleVideo(uint32_t time, bool ended) {
  if (line_.solePictureSeen || mixSoleVideo_ || currentMerger()) return;
  // A recording that ended before its sole camera's first picture is composed whatever its
  // length: its file gets the picture a longer one gets, never none.
  if (!ended && static_cast<int32_t>(time - line_.origin) <= static_cast<int32_t>(kMostPictureShortfallMs)) return;
  bool anyVideo = false;
  {
    rtc::CritScope l(&lock_);
    for (const auto& v : videoItems_) anyVideo = anyVideo || v->enabled;
  }
  if (!anyVideo) return;
  // The recording's only camera has shown no picture while its sound ran on: passed through,
  // the file's picture would start that late. Composed, the views background holds its place.
  KZM_LOG(LS_INFO) << addressPrefix() << "the sole video has no picture " << (time - line_.origin)
                   << " ms into the recording: composed from now on.";
  setMixSoleVideo(true);
}

void CKpx2Player::layoutAtReadEnd() {
  settleRemovals();
  if (!isMemory_ && line_.started && line_.sound) composeLateSoleVideo(line_.last, true);
  tellMeetingTime(true);
  // Nothing more is read: what the mix's inputs still lack of a moment never comes.
  if (!isMemory_)
    if (std::shared_ptr<VideoMerger> m = currentMerger())
      if (m->getMixer()) m->getMixer()->setReadPosition(YUVMixer::kReadToEnd);
}

bool CKpx2Player::forgetLayoutEvents() {
  if (isTransferring()) return false;
  // The merger holds the placements, the main video and the overlays: a new one starts clean.
  uninitVideoMixer();
  std::vector<std::unique_ptr<VideoItem>> gone;
  {
    rtc::CritScope l(&lock_);
    gone.swap(videoItems_);
    pendingRemovals_.clear();
    audioItems_.clear();
    itemCount_ = 0;
    mainVideo_.clear();
    layoutWidth_ = layoutHeight_ = 0;
    viewWidth_ = viewHeight_ = 0;
    autoLayout_ = reader_ && reader_->getMetaData("autolayout") == "true";
  }
  // The items' sources call into this converter: they go outside the lock.
  gone.clear();
  mixed_->setVideoSize(PlayerSet::kDefaultWidth, PlayerSet::kDefaultHeight);
  // As at open: a live recording's layout so far is taken again (see beforeReadThread).
  i_updateviewwh();
  updateMixSole();
  attachUiLayoutCallback();
  return !readAborted_;
}

void CKpx2Player::applyOsd(const std::string& type, const std::string& value) {
  rtc::CritScope l(&lock_);
  YUVMixer* mixer = merger_ ? merger_->getMixer() : nullptr;
  if (!mixer) return;
  if (type == "osdtxt-add" || type == "osdtsi-add") {
    uint16_t id = 0, size = 0;
    std::string text;
    float x = 0, y = 0;
    uint8_t rgb[3] = {255, 255, 255};
    IKpxFile::osdtxtadd4string(value, id, text, x, y, size, rgb);
    if (type == "osdtxt-add")
      mixer->updateOsdtxt(id, text, x, y, size, rgb);
    else
      mixer->updateOsdtsi(text, x, y, size, rgb);
  } else if (type == "osdimg-add") {
    uint16_t id = 0;
    std::string path;
    float x = 0, y = 0;
    IKpxFile::osdimgadd4string(value, id, path, x, y);
    // The mixer takes pictures only from its own picture folder.
    mixer->updateOsdimg(id, path, x, y);
  }
}

void CKpx2Player::updateMixSole() {
  rtc::CritScope l(&lock_);
  if (isMemory_) {
    int enabled = 0;
    for (const auto& v : videoItems_)
      if (v->enabled) ++enabled;
    soleVideo_ = enabled <= 1;
  }
  const bool rtpClock = framesOnRtpClock();
  for (auto& v : videoItems_)
    if (v->second) v->second->setUseRtpTimestamp(rtpClock);
  const bool needMix = mixSoleVideo_ || !soleVideo_;
  if ((merger_ != nullptr) == needMix) return;
  KZM_LOG(LS_INFO) << addressPrefix() << "mix sole changed to: " << (merger_ ? "sole" : "mixv");
  if (merger_) {
    uninitVideoMixer();
    return;
  }
  if (!init_vMixer()) return;
  for (auto& v : videoItems_)
    if (v->enabled && v->isScreen) {
      changeMixMode(v.get(), true);
      break;
    }
}

void CKpx2Player::changeMixMode(VideoItem* item, bool screen) {
  rtc::CritScope l(&lock_);
  if (!merger_) return;
  if (!screenAsMain_) {
    KZM_LOG(LS_INFO) << addressPrefix() << "mix mode change: no used screen as main.";
    merger_->setVideoEncMode(screen);
    return;
  }
  if (screen == screenMode_) return;
  screenMode_ = screen;
  KZM_LOG(LS_INFO) << addressPrefix() << "mix mode change begin... videos:"
                   << videoItems_.size() << " screen=" << (screen ? 1 : 0);
  merger_->setVideoEncMode(screen);
  YUVMixer* mixer = merger_->getMixer();
  if (screen && item) {
    if (mixer) {
      if (viewWidth_ != 0 && viewHeight_ != 0) mixer->setViewSize(viewWidth_, viewHeight_);
      mixer->setMainAsview(true);
      mixer->setMainVideo(item->idText());
    }
    if (!item->first) createVideoSource(item, item->codec);
  } else if (mixer && viewWidth_ != 0 && viewHeight_ != 0) {
    mixer->setViewSize(viewWidth_, viewHeight_);
  }
  relayoutVideos();
  if (screen && item)
    KZM_LOG(LS_INFO) << addressPrefix() << "mix mode change end. mainMid:" << item->mid
                     << " vid:" << item->idText() << " videoOnscreen:" << videosOnScreen_;
  else
    KZM_LOG(LS_INFO) << addressPrefix() << "mix mode change end. restore kpx file video layout.";
}

void CKpx2Player::relayoutVideos() {
  videosOnScreen_ = 0;
  for (auto& v : videoItems_) {
    if (!v->enabled || (screenMode_ && v->isScreen)) continue;
    v->screenSlot = kNoSlot;
    if (!screenMode_ || videosOnScreen_ < kScreenSlots) updateMixItem(v.get(), false);
  }
}

void CKpx2Player::updateMixItem(VideoItem* item, bool remove) {
  if (!item) return;
  const std::string id = item->idText();
  if (remove) {
    // A removed video is disabled in pass-through mode too: otherwise its frames would still
    // reach the outputs, and a merger built later would count it and show its stale place.
    const bool onScreen = item->screenSlot != kNoSlot;
    item->disable();
    if (!merger_) return;
    merger_->removeVideo(id);
    auto it = std::find_if(placements_.begin(), placements_.end(), [&id](const Placement& p) { return p.id == id; });
    if (it != placements_.end()) placements_.erase(it);
    KZM_LOG(LS_INFO) << addressPrefix() << "updateMixItem item:" << id << " remove layout "
                     << (onScreen ? "on screen" : "");
    return;
  }
  if (!merger_ || (!item->first && !item->second)) return;
  YUVMixer* mixer = merger_->getMixer();
  const uint8_t rgb[3] = {item->osdRed, item->osdGreen, item->osdBlue};
  if (screenMode_) {
    if (mixer && mixer->getMainVideo() == id) {
      KZM_LOG(LS_INFO) << addressPrefix() << "updateMixItem item:" << id << " main screen";
      return;
    }
    if (item->screenSlot == kNoSlot) {
      if (videosOnScreen_ >= kScreenSlots) {
        KZM_LOG(LS_INFO) << addressPrefix() << "updateMixItem item:" << id
                         << " cann't add on screen cs has max videos";
        return;
      }
      item->screenSlot = videosOnScreen_++;
    }
    const float y = static_cast<float>(item->screenSlot) * kThumbSide;
    placeInMerger(item, 1, kThumbX, y, kThumbSide, kThumbSide);
    if (mixer) mixer->setVideoInfo(id, item->osdText, rgb);
    KZM_LOG(LS_INFO) << addressPrefix() << "updateMixItem item:" << id
                     << " on screen idx: " << item->screenSlot << " y: " << y << " i:" << item->description;
    return;
  }
  item->screenSlot = kNoSlot;
  placeInMerger(item, item->index, item->x, item->y, item->w, item->h);
  if (mixer) mixer->setVideoInfo(id, item->osdText, rgb);
  KZM_LOG(LS_INFO) << addressPrefix() << "updateMixItem item:" << id << " restore layout"
                   << " i:" << item->description;
}

void CKpx2Player::createVideoSource(VideoItem* item, vexo::ovk::VideoCodec codec) {
  CKpxTransferBase::createVideoSource(item, codec);
  rtc::CritScope l(&lock_);
  if (!item || !merger_) return;
  joinMerger(item, codec);
  if (screenMode_) updateMixItem(item, false);
}

void CKpx2Player::joinMerger(VideoItem* item, vexo::ovk::VideoCodec codec) {
  if (item->first) return;
  const std::string id = item->idText();
  std::shared_ptr<EncodedFrameTransport> input =
      merger_->addVideo(codec, id, item->index, item->x, item->y, item->w, item->h);
  item->setFirst(input);
  if (input) {
    rememberPlacement(id, item->x, item->y, item->w, item->h);
    // An empty frame starts the stream's decoder now. Decoders take tens of milliseconds to
    // start; started with the first picture, they hold up the read thread while the audio
    // mixer plays on, and the whole sound would come late by their sum.
    input->onEncodedFrame(codec, nullptr, 0, 0, 0, 0, 0, false, 0);
  }
  if (!item->osdText.empty() && merger_->getMixer()) {
    const uint8_t rgb[3] = {item->osdRed, item->osdGreen, item->osdBlue};
    merger_->getMixer()->setVideoInfo(id, item->osdText, rgb);
  }
}

void CKpx2Player::i_rawVideoData(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) {
  if (!item) {
    KZM_LOG_FAILED("CKpx2Player::i_rawVideoData", "NULL == item");
    return;
  }
  if (!isTransferring() || !item->enabled) return;
  if (currentMerger()) {
    feedMerger(item, data, len, time);
    return;
  }
  if (item->codec != outputVCodec_) {
    const std::string change = std::string(" codec dst:") + vexo::videoCodecName(outputVCodec_) + " idx:" + item->mid +
                               " src:" + std::to_string(static_cast<int>(item->codec));
    if (!soleVideo_ || mixSoleVideo_) {
      KZM_LOG(LS_INFO) << addressPrefix() << "multi video or need mix, change mix mode." << change;
      setMixSoleVideo(true);
      updateMixSole();
      feedMerger(item, data, len, time);
      return;
    }
    if (item->codec == vexo::ovk::kH265 && videoNonh265_) {
      KZM_LOG(LS_INFO) << addressPrefix()
                       << "sole video and no need mix, but no h265 in output, change mix mode." << change;
      setMixSoleVideo(true);
      feedMerger(item, data, len, time);
      return;
    }
    KZM_LOG(LS_INFO) << addressPrefix() << "sole video and no need mix, reset output codec."
                     << change;
    outputVCodec_ = item->codec;
    mixed_->setOutputVideoCodec(outputVCodec_);
  }
  const uint32_t at = static_cast<uint32_t>(time);
  const uint32_t step = at - line_.soleLast;
  if (line_.solePictureSeen && step != 0 && step <= kMostPictureStepMs) line_.soleStep = step;
  line_.soleLast = at;
  line_.solePictureSeen = true;
  mixed_->inputVideo(data, len, time, item->width, item->height, item->rotation, item->keyFrame, 0);
}

void CKpx2Player::feedMerger(VideoItem* item, const uint8_t* data, uint32_t len, uint64_t time) {
  std::shared_ptr<EncodedFrameTransport> input;
  {
    rtc::CritScope l(&lock_);
    if (!merger_) return;
    if (!item->first)
      createVideoSource(item, item->codec);
    else if (item->codecChanged)
      merger_->setVideoDecType(item->idText(), item->codec);
    input = mergerInput(item);
  }
  if (input)
    input->onEncodedFrame(item->codec, data, len, item->width, item->height, item->rotation, time, item->keyFrame, 0);
}
