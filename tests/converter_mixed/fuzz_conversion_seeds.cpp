// Writes the seeds of fuzz_conversion into the folder it is given (scripts/fuzz-seeds.py runs
// it): small valid meetings of a few hundred ms with tiny pictures, one for each path a
// conversion takes through the converter: Opus sound mixed and composed; a single camera
// (passed through); the recording's own PCM sound with and without the all-user stream;
// layout records that take every tile off and put it back; a camera turned on late; a picture
// whose RTP time stamp runs far ahead.
#include <cstdio>
#include <memory>
#include <string>

#include "IKpxFile.h"
#include "meeting_recording.h"

namespace {

recordings::MeetingOptions tiny(int participants, int durationMs) {
  recordings::MeetingOptions o;
  o.participants = participants;
  o.width = 32;
  o.height = 32;
  o.fps = 10;
  o.durationMs = durationMs;
  o.keyFrameMs = durationMs;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  struct Seed {
    const char* name;
    recordings::MeetingOptions options;
  };
  std::vector<Seed> seeds;
  seeds.push_back({"opus-two", tiny(2, 300)});
  seeds.push_back({"opus-one-camera", tiny(1, 300)});
  {
    auto o = tiny(2, 300);
    o.pcmAudio = true;
    o.allUserMix = true;
    seeds.push_back({"pcm-all-user", o});
  }
  {
    auto o = tiny(2, 300);
    o.pcmAudio = true;
    seeds.push_back({"pcm-without-all-user", o});
  }
  {
    auto o = tiny(2, 400);
    auto done = std::make_shared<bool>(false);
    o.atTime = [done](IKpxWriter& w, int ms) {
      if (*done || ms < 200) return;
      *done = true;
      for (int i = 0; i < 2; ++i) {
        const std::string mid = "v" + std::to_string(i + 1);
        float x, y, cw, ch;
        recordings::gridCell(i, 2, x, y, cw, ch);
        w.addUiLayout("video-rmv", IKpxFile::videormv2string(mid));
        w.addUiLayout("video-add", IKpxFile::videoadd2string(mid, uint16_t(i), x, y, cw, ch));
      }
    };
    seeds.push_back({"tiles-readded", o});
  }
  {
    auto o = tiny(2, 400);
    o.videoJoinsMs = {0, 200};
    seeds.push_back({"camera-late", o});
  }
  {
    // The second camera's first picture with an RTP time stamp 2.2 s ahead of it.
    auto o = tiny(2, 300);
    o.rtpAheadParticipant = 1;
    o.rtpAheadPicture = 0;
    o.rtpAheadByMs = 2200;
    seeds.push_back({"rtp-time-stamp-ahead", o});
  }
  for (const auto& s : seeds) {
    const auto rec = recordings::writeMeetingRecording(folder + "/" + s.name, s.options);
    if (!rec.ok) {
      std::fprintf(stderr, "%s: %s\n", s.name, rec.error.c_str());
      return 1;
    }
    std::printf("%s\n", rec.path.c_str());
  }
  return 0;
}
