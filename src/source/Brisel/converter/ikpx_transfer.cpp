#include "IKpxTransfer.h"

#include "comm/comm_utils.h"
#include "IKpxFile.h"

int IKpxTransfer::getKpxCost(const std::string& path) {
  if (path.empty()) return 0;
  IKpxReader* reader = IKpxReader::create(path, false);
  if (!reader) return 0;
  IKpxFile::StatsMap stats;
  IKpxFile::collectStats(reader, stats);
  IKpxReader::destroy(reader);
  int cost = 0;
  for (const auto& e : stats) cost += e.second->conversionCost();
  return cost;
}

std::string IKpxTransfer::toString(const Stats& s, bool full) {
  char piece[128];
  std::string head;
  if (full) {
    vexo::formatToBuffer(piece, sizeof(piece), "room:%s start:%s ", s.room.c_str(),
                         vexo::time2String(static_cast<uint64_t>(s.start), false).c_str());
    head = piece;
  }
  vexo::formatToBuffer(piece, sizeof(piece), "tts:[%stime:%s tran:%s file:%s", head.c_str(),
                       vexo::durationToString(s.duration).c_str(), vexo::durationToString(s.elapsed).c_str(),
                       vexo::byteSizeToString(s.fileSize).c_str());
  std::string text = piece;
  if (full && s.audioFrames != 0) {
    vexo::formatToBuffer(piece, sizeof(piece), " {audio %s ch:%u span:%s frame:%u fps:%u bps:%s}",
                         s.audioRtp ? "rtp" : "raw", unsigned(s.audioStreams), vexo::durationToString(s.audioSpan).c_str(),
                         s.audioFrames, s.audioFps, vexo::kbSizeToString(s.audioBytes).c_str());
    text += piece;
  }
  if (full && s.videoFrames != 0) {
    vexo::formatToBuffer(piece, sizeof(piece), " {video %s ch:%u span:%s frame:%u fps:%u bps:%s}",
                         s.videoRtp ? "rtp" : "raw", unsigned(s.videoStreams), vexo::durationToString(s.videoSpan).c_str(),
                         s.videoFrames, s.videoFps, vexo::kbSizeToString(s.videoBytes).c_str());
    text += piece;
  }
  return text + "]";
}
