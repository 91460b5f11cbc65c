/*
 * Turns a source's record and a player's running statistics into short texts for people to read.
 * Both conversions work in pieces: a piece is formatted into a small stack buffer and appended to
 * a growing string, so the whole text may be longer than the buffer. Audio and video sections are
 * added only when there is something to show, and a closing bracket ends the text. No state is
 * kept between calls.
 */
#include "IJvk2Player.h"

#include "comm/comm_utils.h"
#include "comm/media_helpers.h"

namespace {

// Each piece of a record's text is formatted within this many bytes.
constexpr size_t kPieceBytes = 128;

}  // namespace

std::string IJvk2Player::toString(const _PlayingInfo& info) {
  char piece[kPieceBytes];
  // A live source has no end, so dots stand where a file's length would be; the position follows
  // in both cases.
  std::string text = info.realtime
                         ? std::string("info:[duration:...")
                         : "info:[duration:" + vexo::durationToString(static_cast<uint32_t>(info.duration));
  vexo::formatToBuffer(piece, sizeof(piece), "- %s ",
                       vexo::durationToString(static_cast<uint32_t>(info.position)).c_str());
  text += piece;
  if (info.hasAudio) {
    vexo::formatToBuffer(piece, sizeof(piece), " [audio %s channel:%u samplerate:%u]",
                         vexo::audioCodecName(static_cast<vexo::ovk::AudioCodec>(info.audioCodec)).c_str(),
                         info.channels, info.sampleRate);
    text += piece;
  }
  if (info.hasVideo) {
    vexo::formatToBuffer(piece, sizeof(piece), " [video %s %ux%u]",
                         vexo::videoCodecName(static_cast<vexo::ovk::VideoCodec>(info.videoCodec)).c_str(),
                         info.width, info.height);
    text += piece;
  }
  return text + "]";
}

std::string IJvk2Player::toString(const Stats& stats) {
  char piece[kPieceBytes];
  vexo::formatToBuffer(piece, sizeof(piece), "%s[start:%s ", stats.name.c_str(),
                       vexo::time2String(stats.start, true).c_str());
  std::string text = piece;
  // A live source shows only the time reached, since it has no length to compare with.
  if (stats.realtime) {
    vexo::formatToBuffer(piece, sizeof(piece), "tranferd:%s", vexo::durationToString(stats.transferred).c_str());
  } else {
    vexo::formatToBuffer(piece, sizeof(piece), "duration:%s tranferd:%s",
                         vexo::durationToString(stats.duration).c_str(),
                         vexo::durationToString(stats.transferred).c_str());
  }
  text += piece;
  // The section waits for the first counted frame: with audioFrames at 0 it is left out, even if
  // the source has audio.
  if (stats.audioFrames > 0) {
    vexo::formatToBuffer(piece, sizeof(piece), " [audio span:%s frame:%u fps:%u bps:%s]",
                         vexo::durationToString(stats.audioSpan).c_str(), stats.audioFrames, stats.audioFps,
                         vexo::kbSizeToString(stats.audioBps).c_str());
    text += piece;
  }
  if (stats.videoFrames > 0) {
    vexo::formatToBuffer(piece, sizeof(piece), " [video span:%s frame:%u fps:%u bps:%s I-span:%u %ums]",
                         vexo::durationToString(stats.videoSpan).c_str(), stats.videoFrames, stats.videoFps,
                         vexo::kbSizeToString(stats.videoBps).c_str(), stats.keyFrameInterval, stats.sinceKeyFrame);
    text += piece;
  }
  return text + "]";
}
