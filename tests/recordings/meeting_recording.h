#pragma once
// Recordings of a made-up meeting for the converter's tests and benchmarks: N participants,
// each showing its own solid colour and sending its own sine tone, written through the
// recording writer as a live recorder would (H.264 and Opus as RTP packets, metadata, stream
// table and the layout events that place every participant in a grid of the merged picture).
//
// The writer stamps items with the process's monotonic clock; the maker drives that clock
// (a fake clock installed while it writes), so item times, and the recording's length, are
// exact. That only works when the writer's code in the process reads the same clock as the
// maker: link meeting_recording (which carries the writer's object code) ahead of the shared
// Brisel library. The maker reads its recording back and reports an error when the times
// did not follow its clock.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class IKpxWriter;

namespace recordings {

struct MeetingOptions {
  int participants = 4;       // 1 to 16
  int width = 320;            // of each participant's video
  int height = 180;
  int fps = 15;
  int durationMs = 3000;
  int keyFrameMs = 2000;      // the senders' key-frame span
  // The merged picture ("mergeview"); 0 makes it the grid of participants at their own size.
  int outputWidth = 0;
  int outputHeight = 0;
  int toneAmplitude = 4000;   // peak of each participant's tone in 16-bit samples
  // Moving stripes and a sliding block in the brightness of each participant's picture, so
  // that decoding and encoding cost what they cost with a camera; the colour (chroma) stays.
  // For benchmarks: the pictures are then no longer one flat colour.
  bool moving = false;
  // Each picture shows the number of its moment (frame k of the meeting, counted from 0, modulo
  // 256) as a code a test reads back per tile after scaling and coding: the picture is cut into
  // kMomentCodeColumns x kMomentCodeRows cells, cell b (row by row) bright (Y kMomentCodeOne)
  // when bit b is set, else mid-grey (Y kMomentCodeZero), never near black; the colour
  // (chroma) stays the participant's.
  bool momentCode = false;
  std::string roomId = "room-meeting";
  std::string name = "team meeting";
  // When not empty, the elementary streams that went into the recording are also written
  // there, for a reference program to decode: "video<i>.h264" (Annex B) and "audio<i>.opus"
  // (Ogg Opus), i from 0.
  std::string streamsFolder;
  // Moments (ms from the start) at which every participant flashes white and beeps for
  // flashMs together. When any are given, the participants are silent between the beeps
  // (the beep is each participant's own tone) and every picture is encoded on its own.
  std::vector<int> flashesMs;
  int flashMs = 200;
  // Damage: audio packet shiftAudioPacket of the first participant is stamped with another
  // time than its neighbours: its own time + shiftAudioByMs, or, when shiftAudioToClock is
  // set, that absolute value of the writer's millisecond clock. -1: no packet is moved.
  int shiftAudioPacket = -1;
  int64_t shiftAudioByMs = 0;
  bool shiftAudioToClock = false;
  uint32_t shiftAudioClock = 0;
  // Damage of the video's item times, from video frame videoDamageFrom of every participant
  // on (frame 0 keeps its time): kBack stamps those items videoBackMs before their own time,
  // as a writer whose clock was set back writes them; kRandom stamps each anywhere within the
  // recording (the same times every run).
  enum class VideoTimes { kInOrder, kBack, kRandom };
  VideoTimes videoTimes = VideoTimes::kInOrder;
  int videoDamageFrom = 1;
  int videoBackMs = 0;
  int videoRandomSpanMs = 0;  // kRandom's times lie within this span from the start (0: the recording)
  // From the first item at clockJumpAtMs (of the meeting's own time) on, the writer's clock
  // stands clockJumpByMs later: a recording with a long pause, or a clock set forward. -1: none.
  int clockJumpAtMs = -1;
  int64_t clockJumpByMs = 0;  // negative: set back
  // With a forward clockJumpByMs: the meeting paused there (a laptop asleep), so the senders'
  // RTP clocks move on by the jump as well; without it only the writer's clock jumps while the
  // senders' RTP times run on.
  bool pauseMovesSenders = false;
  // With a clock jump: the cameras send no picture for this long (ms of the meeting's own time)
  // from clockJumpAtMs on, as cameras that restart after the sound when a pause ends; their
  // pictures after it keep their moments. 0: they go on at once.
  int videoResumesAfterJumpMs = 0;
  // The senders set the RTP marker bit on each picture's last packet; without it a picture's
  // end shows only by the next packet's time stamp.
  bool videoMarkers = true;
  // Damage of the audio's item times alone, from audio packet audioDamageFrom of every
  // participant on: those items are stamped audioBackMs before their own time (negative:
  // after it), as a writer whose audio thread read another clock stamps them. 0: none.
  int audioDamageFrom = 1;
  int64_t audioBackMs = 0;
  // The writer's clock (ms) at the first item; it stores it modulo 2^32, so a start just below
  // 2^32 makes the item times wrap.
  int64_t clockStartMs = 100000;
  // Hostile item times for the whole recording: every item stamped 0, or the items stamped in
  // reverse (the first with the last one's time, the last with the first's).
  enum class ItemClock { kWriter, kAllZero, kReversed };
  ItemClock itemClock = ItemClock::kWriter;
  // Audio stored as framed 16-bit PCM, 16 kHz mono, 20 ms an item (media format 0), as a
  // client that keeps every user's decoded sound writes it, with the metadata that names the
  // audio file type "wav", in place of Opus RTP packets. With allUserMix the stream
  // "userId2allUser" carries the sum of every participant's sound as well.
  bool pcmAudio = false;
  bool allUserMix = false;
  // The writer mixes the participants' Opus sound itself (IKpxWriter::setAudioMixed) into the
  // one stream "mixedaudio" in place of their packets, as 16-bit PCM or as AAC, playing it on
  // the simulated sound card, whose clock steps with the meeting's time (installed while the
  // recording is written). The mix lies behind the senders' sound by the mixer's playout delay,
  // and ends with what the sound card played up to the last item (the AAC encoder holds its
  // last two frames back). Not with pcmAudio.
  enum class WriterMix { kNone, kPcm, kAac };
  WriterMix writerMix = WriterMix::kNone;
  // The description (a JSON text) of participant i's "video-add" record, when given.
  std::vector<std::string> videoDescriptions;
  // Extra metadata entries, written after the recording's own.
  std::vector<std::pair<std::string, std::string>> metadata;
  // A "video-codec" record (H.264) for every participant's video, as a client writes it when
  // it creates the stream files early.
  bool videoCodecRecords = false;
  // Participant i's frames start videoPhasesMs[i] ms after the meeting's start (each then
  // keeps the rate), as cameras that were not started together send them; none given: all at
  // the same moments.
  std::vector<int> videoPhasesMs;
  // Participant i's camera is turned on videoJoinsMs[i] ms after the meeting's start: from
  // then on it sends the meeting's pictures from an encoder of its own (the first a key frame),
  // none before; its sound runs from the start. None given: every camera from the start.
  std::vector<int> videoJoinsMs;
  // Called with the writer whenever the meeting's time moves on (ms from the first item: 0
  // once the description is written, then before each new time's items): a test may add to
  // the recording there, or end the process.
  std::function<void(IKpxWriter& writer, int ms)> atTime;
  // Damage of one RTP time stamp: the first packet of participant rtpAheadParticipant's picture
  // rtpAheadPicture (counted from its camera's first picture, 0 being that one) carries a time
  // stamp rtpAheadByMs later than its picture's (negative: earlier); its item time and every
  // other packet stay as they are. -1: none.
  int rtpAheadPicture = -1;
  int64_t rtpAheadByMs = 0;
  int rtpAheadParticipant = 0;
  // Damage of one RTP time stamp: video packet shiftVideoRtpPacket of the first participant
  // (counted from 0 over its pictures' packets) carries an RTP time stamp shiftVideoRtpByMs later
  // (negative: earlier) than its picture's, as a sender whose clock glitched for one packet; its
  // item time stays, and so do its neighbours'. -1: none.
  int shiftVideoRtpPacket = -1;
  int64_t shiftVideoRtpByMs = 0;
  // Damage of the file: the item header of video packet damageItemHeaderOfPacket of the first
  // participant (counted as shiftVideoRtpPacket) gets a parameter length no item can have, as a
  // torn write leaves it; nothing from there on can be read. -1: none.
  int damageItemHeaderOfPacket = -1;
  // At relayoutAtMs (ms from the meeting's start) every participant's video is taken off the
  // merged picture and put back in its place at that one moment: a "video-rmv" and then a
  // "video-add" with its own place and description for each, as the client's recorder writes
  // them when the views are hidden and shown again. The cameras send on as before. -1: none.
  int relayoutAtMs = -1;
  // Participant i's camera stops at videoStopsMs[i] ms after the meeting's start (a camera that
  // froze, or whose sender went): it sends no picture from then on, while its sound runs to the
  // end. -1 or none given: the camera sends to the end.
  std::vector<int> videoStopsMs;
  // Pictures lost on their way to the recording, each {participant, ms after the meeting's
  // start}: that picture is never written, the camera's later ones are (those that refer to it,
  // up to its next key picture, cannot be decoded).
  std::vector<std::pair<int, int>> lostPicturesMs;
};

constexpr int kMomentCodeColumns = 4;
constexpr int kMomentCodeRows = 2;
constexpr uint8_t kMomentCodeZero = 90;
constexpr uint8_t kMomentCodeOne = 200;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Participant {
  int index = 0;
  std::string videoMid;
  std::string audioMid;
  uint32_t videoSsrc = 0;
  uint32_t audioSsrc = 0;
  Rgb colour;                  // what the participant shows
  uint8_t y = 0, u = 0, v = 0; // the same colour as encoded (BT.601, studio range)
  double toneHz = 0;
  // The camera's first picture (ms from the meeting's start) and the pictures it sent.
  int firstVideoMs = 0;
  int videoFrames = 0;
  // Where "video-add" places it: fractions of the merged picture...
  float fx = 0, fy = 0, fw = 0, fh = 0;
  // ...and the same rectangle in pixels of the merged picture.
  int left = 0, top = 0, width = 0, height = 0;
  std::string videoStreamFile;  // elementary streams, when asked for
  std::string audioStreamFile;
};

struct MeetingRecording {
  bool ok = false;
  std::string error;           // why not, when !ok
  std::string path;            // the .kpx file
  int outputWidth = 0;
  int outputHeight = 0;
  int durationMs = 0;          // media covered: the last items end here
  int lastItemMs = 0;          // time of the last item after the first
  int videoFramesPerParticipant = 0;
  int audioPacketsPerParticipant = 0;
  uint32_t videoItems = 0;     // RTP packets written
  uint32_t audioItems = 0;     // the all-user mix's included; with writerMix, the mix's items
  std::vector<Participant> participants;
};

// The mid of the all-user mix of a PCM recording.
constexpr const char* kAllUserMid = "userId2allUser";
constexpr int kPcmRate = 16000;

// The colour and tone of participant i (0 to 15), as writeMeetingRecording gives them.
Rgb participantColour(int i);
double participantTone(int i);

// The grid cell of participant i of n: x, y, w, h as fractions of the merged picture.
void gridCell(int i, int n, float& x, float& y, float& w, float& h);

// Writes the recording at path (its extension becomes ".kpx").
MeetingRecording writeMeetingRecording(const std::string& path, const MeetingOptions& options = MeetingOptions());

// A plain meeting of `participants` lasting `durationMs`, every other option as MeetingOptions
// gives it: the short recording most converter tests start from.
inline MeetingRecording writeMeetingRecording(const std::string& path, int participants, int durationMs) {
  MeetingOptions o;
  o.participants = participants;
  o.durationMs = durationMs;
  return writeMeetingRecording(path, o);
}

// A meeting of two small participants (160x96 at 10 pictures a second), cheap to write and to
// convert where a test judges files and names rather than pictures.
inline MeetingOptions smallMeeting(int durationMs) {
  MeetingOptions o;
  o.participants = 2;
  o.width = 160;
  o.height = 96;
  o.fps = 10;
  o.durationMs = durationMs;
  return o;
}

// A meeting of two participants over 3 s whose recording clock jumps forward by byMs half-way
// and stays there: a long pause in the recording, or a clock set forward.
inline MeetingOptions meetingWithClockJump(int64_t byMs) {
  MeetingOptions o;
  o.participants = 2;
  o.durationMs = 3000;
  o.clockJumpAtMs = 1500;
  o.clockJumpByMs = byMs;
  return o;
}

}  // namespace recordings
