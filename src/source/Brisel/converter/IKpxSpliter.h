#pragma once
// The split converter: one recording into separate files, one per recorded video stream, one
// with the audio of all users and, on request, one per user, plus the recording summary.
// Nothing is mixed or encoded again. Created with create(), freed with IKpxTransfer::destroy().
#include <string>

#include "IKpxTransfer.h"
#include "brisel_export.h"
#include "comm/ovk_types.h"

class BRISEL_API IKpxSpliter : public IKpxTransfer {
 public:
  // Null when the recording cannot be opened.
  static IKpxSpliter* create(const std::string& path, bool isMemory);

  // The folder the files go into (made when missing); false for an empty text. Must come
  // before the first file is made for the files and the summary to land there.
  virtual bool setPath(const std::string& dir) = 0;
  // Every stream file also carries the audio of all users.
  virtual bool setFileHasAudio(bool on) = 0;
  // A stream whose video pauses 5 s or more continues in a new file (name_1, name_2, ...).
  virtual bool setFileCloseNoVideo(bool on) = 0;
  // "ts" writes the H.264 and H.265 streams as MPEG-TS files.
  virtual bool setFormt4Videos(const std::string& format) = 0;
  // One audio file per user, named after the user's stream.
  virtual bool setSingl4Audios(bool on) = 0;
  // Audio description of the outputs; a codec named other than "aac"/"AAC" marks the users'
  // own audio as not AAC. The description derived from the recording replaces it at the
  // first item.
  virtual bool setAudioCodec(vexo::ovk::AudioCodecInst codec) = 0;
};
