// Every variation of a meeting the recording generator writes, through every conversion path,
// judged by one rule. The variations: Opus sound; the recording's own PCM sound with and
// without the all-user stream; one camera turned on late and every camera turned on late;
// every tile taken off the layout and put back mid-meeting; the last camera's first picture
// with an RTP time stamp 2.2 s ahead, in the meeting and in a short one of tiny pictures; an
// Opus meeting whose file was cut inside its last item (a conversion that fails); and each of
// them again with files already lying at every name the conversion writes. The paths: the
// composed mix into an MP4, with a WAV or an AAC (.mp3) sound-only companion, into a main
// output named .wav with its WAV companion; the split with and without a file per user; the
// single video passed through by the plain converter functions.
//
// The rule, for every row alike (judge below): the conversion ends within a bound; when it
// reports success, every stream the recording holds lies in its outputs (the composed picture
// and the sound in the main output, the sound in the companion too; on the split each camera's
// picture in its file, and every participant's sound in the all-user file or its own), each as
// long as the meeting, a camera's own file from its first picture on; the files that lay at the
// output names keep their bytes unless the conversion succeeded, a file at no output name keeps
// them always, and no working file (.part) is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "IKpxSpliter.h"
#include "kpx_player_api.h"
#include "meeting_recording.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The meeting: two small participants (one on the pass-through path) over 1.5 s, but where a
// row says otherwise.
constexpr int kMeetingMs = 1500;
constexpr int kFps = 15;
// A stream is as long as the meeting when its length lies this close to it: the item clock's
// slack (100 ms) of the time line. The meetings have no clock jump, so the gap rule (a jump
// up to 5 s kept, a longer one cut to 20 ms) keeps their whole length.
constexpr double kLengthSlack = 0.1;
// A wait for the machine, not a promise of the converter: a conversion goes at its meeting's
// pace (1.5 s here; up to 5.4 s seen at a load of 30 on 8 cores); this allows a machine several
// times as busy, side by side with the others.
constexpr auto kConversionBound = std::chrono::seconds(30);
// Conversions side by side (they keep to the meetings' pace, so most of their time is waiting).
constexpr size_t kConcurrent = 6;

enum class Meeting {
  kOpus,
  kPcmAllUser,
  kPcmNoAllUser,
  kOneCameraLate,
  kEveryCameraLate,
  kTilesReadded,
  kRtpAheadFirst,
  kRtpAheadShort,
  kCutShort
};
enum class Path { kMixed, kMixedWav, kMixedMp3, kMixedNamedWav, kSplit, kSplitPerUser, kPassThrough };

const char* meetingName(Meeting m) {
  switch (m) {
    case Meeting::kOpus: return "Opus";
    case Meeting::kPcmAllUser: return "PCM with the all-user stream";
    case Meeting::kPcmNoAllUser: return "PCM without the all-user stream";
    case Meeting::kOneCameraLate: return "one camera turned on at 0.6 s";
    case Meeting::kEveryCameraLate: return "every camera turned on late (0.5 s, 0.8 s)";
    case Meeting::kTilesReadded: return "every tile taken off and put back at 0.6 s";
    case Meeting::kRtpAheadFirst: return "the last camera's first picture's RTP time stamp 2.2 s ahead";
    case Meeting::kRtpAheadShort:
      return "0.3 s of 32x32 pictures at 10 a second, the last camera's first picture's RTP time stamp 2.2 s ahead";
    case Meeting::kCutShort: return "Opus, the file cut inside its last item";
  }
  return "?";
}

const char* pathName(Path p) {
  switch (p) {
    case Path::kMixed: return "mixed MP4";
    case Path::kMixedWav: return "mixed MP4 with a WAV companion";
    case Path::kMixedMp3: return "mixed MP4 with an AAC (.mp3) companion";
    case Path::kMixedNamedWav: return "mixed into meet.wav with a WAV companion";
    case Path::kSplit: return "split";
    case Path::kSplitPerUser: return "split with a file per user";
    case Path::kPassThrough: return "single video passed through (kpx_player_*)";
  }
  return "?";
}

bool pcm(Meeting m) { return m == Meeting::kPcmAllUser || m == Meeting::kPcmNoAllUser; }
bool split(Path p) { return p == Path::kSplit || p == Path::kSplitPerUser; }

struct Row {
  Meeting meeting;
  Path path;
  bool filesBefore;  // files lie at every output name before the conversion
  std::string what() const {
    return std::string(meetingName(meeting)) + " / " + pathName(path) +
           (filesBefore ? " / files at every output name before" : "");
  }
};

recordings::MeetingOptions optionsOf(const Row& r) {
  recordings::MeetingOptions o = recordings::smallMeeting(kMeetingMs);
  o.fps = kFps;
  // The cameras send their first picture alone as a key picture, as the time-line tests' do: a
  // tile put back has no key picture to start again from.
  o.keyFrameMs = kMeetingMs;
  if (r.path == Path::kPassThrough) o.participants = 1;
  const int n = o.participants;
  o.pcmAudio = pcm(r.meeting);
  o.allUserMix = r.meeting == Meeting::kPcmAllUser;
  switch (r.meeting) {
    case Meeting::kOneCameraLate:
      o.videoJoinsMs.assign(size_t(n), 0);
      o.videoJoinsMs.back() = 600;
      break;
    case Meeting::kEveryCameraLate:
      o.videoJoinsMs = n == 1 ? std::vector<int>{500} : std::vector<int>{500, 800};
      break;
    case Meeting::kTilesReadded: {
      auto done = std::make_shared<bool>(false);
      o.atTime = [n, done](IKpxWriter& w, int ms) {
        if (*done || ms < 600) return;
        *done = true;
        for (int i = 0; i < n; ++i) {
          const std::string mid = "v" + std::to_string(i + 1);
          float x, y, cw, ch;
          recordings::gridCell(i, n, x, y, cw, ch);
          w.addUiLayout("video-rmv", IKpxFile::videormv2string(mid));
          w.addUiLayout("video-add", IKpxFile::videoadd2string(mid, uint16_t(i), x, y, cw, ch));
        }
      };
      break;
    }
    case Meeting::kRtpAheadFirst:
      o.rtpAheadParticipant = n - 1;
      o.rtpAheadPicture = 0;
      o.rtpAheadByMs = 2200;
      break;
    case Meeting::kRtpAheadShort:
      o.durationMs = 300;
      o.keyFrameMs = 300;
      o.width = o.height = 32;
      o.fps = 10;
      o.rtpAheadParticipant = n - 1;
      o.rtpAheadPicture = 0;
      o.rtpAheadByMs = 2200;
      break;
    default:
      break;
  }
  if (r.path == Path::kMixedWav || r.path == Path::kMixedNamedWav) {
    o.metadata.push_back({"audiofile", "true"});
    if (!o.pcmAudio) o.metadata.push_back({"audiofiletype", "wav"});
  } else if (r.path == Path::kMixedMp3) {
    o.metadata.push_back({"audiofile", "true"});
  }
  return o;
}

// The names a conversion of the row writes into its folder, as the converters name them: the
// main output and its companion; on the split a file per camera (its mid), the all-user sound
// and, asked for, one per user (its audio mid), sound in WAV for PCM recordings.
struct Names {
  std::string main;                     // mixed paths: the output given to the converter
  std::string companion;                // mixed paths: the sound-only companion ("" none)
  std::map<int, std::string> cameras;   // split: participant, file
  std::string allUser;                  // split
  std::map<int, std::string> perUser;   // split with a file per user
  std::vector<std::string> all() const {
    std::vector<std::string> v;
    if (!main.empty()) v.push_back(main);
    if (!companion.empty()) v.push_back(companion);
    for (const auto& c : cameras) v.push_back(c.second);
    if (!allUser.empty()) v.push_back(allUser);
    for (const auto& u : perUser) v.push_back(u.second);
    return v;
  }
};

Names namesOf(const Row& r, const recordings::MeetingRecording& rec) {
  Names n;
  const std::string sound = pcm(r.meeting) ? ".wav" : ".mp3";
  switch (r.path) {
    case Path::kMixed:
    case Path::kPassThrough: n.main = "meet.mp4"; break;
    case Path::kMixedWav: n.main = "meet.mp4"; n.companion = "meet.wav"; break;
    case Path::kMixedMp3: n.main = "meet.mp4"; n.companion = "meet.mp3"; break;
    case Path::kMixedNamedWav: n.main = "meet.wav"; n.companion = "meet_audio.wav"; break;
    case Path::kSplit:
    case Path::kSplitPerUser:
      for (const auto& p : rec.participants) {
        n.cameras[p.index] = p.videoMid + ".mp4";
        if (r.path == Path::kSplitPerUser) n.perUser[p.index] = p.audioMid + sound;
      }
      n.allUser = "audio_alluser" + sound;
      break;
  }
  return n;
}

struct Outcome {
  bool started = false;
  bool ended = false;         // within kConversionBound
  int result = -1;            // the finished result; on the plain functions' path what progress says
  std::vector<int> progress;  // in order
  double seconds = 0;
  bool reported(int p) const { return std::find(progress.begin(), progress.end(), p) != progress.end(); }
  std::string progressText() const {
    std::string t;
    for (int p : progress) t += std::to_string(p) + " ";
    return t;
  }
};

// Destroys a converter without waiting on it for ever: one that did not end may not let go
// either, and the row has already failed.
template <class Destroy>
void letGo(Destroy destroy, bool ended) {
  if (ended) {
    destroy();
    return;
  }
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::thread([destroy, gone] {
    destroy();
    *gone = true;
  }).detach();
  for (int i = 0; i < 200 && !*gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!*gone) std::printf("[ note ] a converter that did not end did not let go within 10 s either\n");
}

struct ProgressLog {
  std::mutex m;
  std::vector<int> percents;  // guarded by m
};

Outcome runTransfer(IKpxTransfer* t) {
  Outcome o;
  auto lock = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto state = std::make_shared<Outcome>();
  t->setFinishedCallback([lock, cv, state](void*, int result, const std::string&) {
    std::lock_guard<std::mutex> g(*lock);
    state->result = result;
    state->ended = true;
    cv->notify_all();
  });
  o.started = t->transfer(
      [lock, state](void*, int percent) {
        std::lock_guard<std::mutex> g(*lock);
        state->progress.push_back(percent);
      },
      100);
  if (o.started) {
    std::unique_lock<std::mutex> g(*lock);
    cv->wait_for(g, kConversionBound, [&] { return state->ended; });
  }
  {
    std::lock_guard<std::mutex> g(*lock);
    o.ended = state->ended;
    o.result = state->result;
    o.progress = state->progress;
  }
  letGo([t] { IKpxTransfer::destroy(t); }, o.ended);
  return o;
}

Outcome convert(const Row& r, const recordings::MeetingRecording& rec, const std::string& folder,
                const Names& names) {
  Outcome o;
  const auto t0 = std::chrono::steady_clock::now();
  if (r.path == Path::kPassThrough) {
    IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
    if (!h) return o;
    auto log = std::make_shared<ProgressLog>();
    kpx_player_setUserData(&h, log.get());
    o.started = kpx_player_setOutputFile(&h, (folder + "/" + names.main).c_str(), false) &&
                kpx_player_transfer(
                    &h,
                    [](void* user, int percent) {
                      auto* l = static_cast<ProgressLog*>(user);
                      std::lock_guard<std::mutex> g(l->m);
                      l->percents.push_back(percent);
                    },
                    100);
    const auto until = std::chrono::steady_clock::now() + kConversionBound;
    while (o.started && kpx_player_isTransferring(&h) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    o.ended = o.started && !kpx_player_isTransferring(&h);
    {
      std::lock_guard<std::mutex> g(log->m);
      o.progress = log->percents;
    }
    // The plain functions tell the end by progress alone: 100, or the negated error.
    o.result = o.reported(100) ? 0 : (!o.progress.empty() && o.progress.back() < 0 ? -o.progress.back() : -1);
    letGo(
        [h, log] {
          IKpx2Player* handle = h;
          kpx_player_destroy(&handle);
        },
        o.ended);
  } else if (split(r.path)) {
    IKpxSpliter* s = IKpxSpliter::create(rec.path, false);
    if (!s) return o;
    if (!s->setPath(folder) || (r.path == Path::kSplitPerUser && !s->setSingl4Audios(true))) {
      IKpxTransfer::destroy(s);
      return o;
    }
    o = runTransfer(s);
  } else {
    IKpx2Player* p = IKpx2Player::create(rec.path, false);
    if (!p) return o;
    if (!p->setOutputFile(folder + "/" + names.main, false)) {
      IKpxTransfer::destroy(p);
      return o;
    }
    o = runTransfer(p);
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return o;
}

// One stream of a file as ffprobe reads it.
struct Stream {
  std::string kind;  // "video", "audio"
  double length = -1;
};

std::vector<Stream> streamsOf(const std::string& file, std::string& error) {
  const auto r = testutil::runProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", file});
  std::vector<Stream> out;
  if (r.exitCode != 0) {
    error = "ffprobe cannot read it: " + r.err;
    return out;
  }
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    Stream s;
    s.kind = line.substr(0, comma);
    const std::string d = line.substr(comma + 1);
    s.length = d == "N/A" ? -1 : std::atof(d.c_str());
    out.push_back(s);
  }
  return out;
}

std::string streamsText(const std::vector<Stream>& v) {
  std::ostringstream s;
  for (const auto& x : v) s << x.kind << " " << x.length << " s; ";
  return v.empty() ? "no stream" : s.str();
}

// What lay in the folder before the conversion: every file and its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) out[e.path().filename().string()] = testutil::readFile(e.path().string());
  return out;
}

constexpr const char* kBystander = "notes.txt";

// The rule. The files that lay in the folder before are `before`; the meeting `rec`.
void judge(const Row& r, const recordings::MeetingRecording& rec, const Names& names, const std::string& folder,
           const std::map<std::string, std::string>& before, const Outcome& o) {
  ASSERT_TRUE(o.started) << "the conversion did not start";
  ASSERT_TRUE(o.ended) << "the conversion did not end within " << kConversionBound.count() << " s (progress "
                       << o.progressText() << ")";
  const bool success = o.result == 0;
  EXPECT_TRUE(success || !o.reported(100)) << "result " << o.result << " after progress 100: " << o.progressText();
  const std::map<std::string, std::string> after = filesIn(folder);
  for (const auto& f : after)
    EXPECT_FALSE(f.first.size() > 5 && f.first.compare(f.first.size() - 5, 5, ".part") == 0)
        << "a working file is left: " << f.first << " (result " << o.result << ")";
  const std::vector<std::string> outputs = names.all();
  for (const auto& b : before) {
    const bool isOutput = std::find(outputs.begin(), outputs.end(), b.first) != outputs.end();
    if (success && isOutput) continue;
    const auto a = after.find(b.first);
    EXPECT_TRUE(a != after.end() && a->second == b.second)
        << b.first << ", there before the conversion, " << (a == after.end() ? "is gone" : "lost its bytes")
        << " (result " << o.result << ", progress " << o.progressText() << ")";
  }
  if (!success) return;

  const double meeting = rec.durationMs / 1000.0;
  // Every file the conversion is to have made: there, readable, each stream as long as it should be.
  std::map<std::string, std::vector<Stream>> probed;
  auto probe = [&](const std::string& name) -> const std::vector<Stream>* {
    auto it = probed.find(name);
    if (it != probed.end()) return &it->second;
    const std::string path = folder + "/" + name;
    if (!fs::exists(path) || (before.count(name) && after.count(name) && after.at(name) == before.at(name))) {
      std::string made;
      for (const auto& f : after) made += f.first + " ";
      ADD_FAILURE() << "success (progress " << o.progressText() << ") without the output " << name
                    << "; the folder holds " << made;
      return nullptr;
    }
    std::string error;
    probed[name] = streamsOf(path, error);
    if (!error.empty()) ADD_FAILURE() << name << ": " << error;
    return &probed[name];
  };
  auto lengthOf = [](const std::vector<Stream>& v, const std::string& kind) {
    for (const auto& s : v)
      if (s.kind == kind) return s.length;
    return -1.0;
  };
  auto expectLength = [&](const std::string& name, const std::string& kind, double expected, const char* what) {
    const std::vector<Stream>* v = probe(name);
    if (!v) return;
    const double length = lengthOf(*v, kind);
    EXPECT_NEAR(length, expected, kLengthSlack)
        << what << " in " << name << " (" << streamsText(*v) << "), expected " << expected << " s";
  };

  if (!split(r.path)) {
    // The composed picture spans the meeting; a camera passed through alone starts with its
    // first picture. A sole camera whose first picture comes later than a file's picture may
    // miss of its sound (the converter's 0.5 s) is composed instead, background until it comes.
    constexpr int kLatestPassedThroughMs = 500;
    const int firstMs = rec.participants[0].firstVideoMs;
    const double picture = r.path == Path::kPassThrough && firstMs < kLatestPassedThroughMs
                               ? meeting - firstMs / 1000.0
                               : meeting;
    expectLength(names.main, "video", picture, "the picture");
    // The meeting's sound is in the main output, and in the companion when there is one.
    expectLength(names.main, "audio", meeting, "the sound");
    if (!names.companion.empty()) expectLength(names.companion, "audio", meeting, "the companion's sound");
    // No file beyond those asked for holds media of the meeting under another name.
    return;
  }
  for (const auto& p : rec.participants)
    expectLength(names.cameras.at(p.index), "video", meeting - p.firstVideoMs / 1000.0, "the camera's picture");
  // Every participant's sound: in the all-user file, or in a file of its own. Each sound file
  // made is whole.
  auto made = [&](const std::string& name) {
    const auto a = after.find(name);
    const auto b = before.find(name);
    return a != after.end() && (b == before.end() || b->second != a->second);
  };
  const bool allUser = made(names.allUser);
  if (allUser) expectLength(names.allUser, "audio", meeting, "the all-user sound");
  for (const auto& p : rec.participants) {
    const auto own = names.perUser.find(p.index);
    const bool ownFile = own != names.perUser.end() && made(own->second);
    if (ownFile) expectLength(own->second, "audio", meeting, "the user's own sound");
    EXPECT_TRUE(allUser || ownFile) << "success (progress " << o.progressText() << ") with the sound of participant "
                                    << p.index << " in no file: neither " << names.allUser
                                    << (own != names.perUser.end() ? " nor " + own->second : std::string())
                                    << " was made";
  }
}

std::vector<Row> rows() {
  std::vector<Row> out;
  const Meeting meetings[] = {Meeting::kOpus,          Meeting::kPcmAllUser,      Meeting::kPcmNoAllUser,
                              Meeting::kOneCameraLate, Meeting::kEveryCameraLate, Meeting::kTilesReadded,
                              Meeting::kRtpAheadFirst, Meeting::kRtpAheadShort,   Meeting::kCutShort};
  const Path paths[] = {Path::kMixed, Path::kMixedWav,     Path::kMixedMp3,   Path::kMixedNamedWav,
                        Path::kSplit, Path::kSplitPerUser, Path::kPassThrough};
  for (bool filesBefore : {false, true})
    for (Meeting m : meetings)
      for (Path p : paths) {
        // The recording's own PCM sound makes a WAV companion: its file type is WAV.
        if (pcm(m) && p == Path::kMixedMp3) continue;
        out.push_back({m, p, filesBefore});
      }
  return out;
}

}  // namespace

TEST(ConversionVariations, EveryPathEndsAndSucceedsOnlyWithTheWholeMeetingAndLeavesOtherFilesAlone) {
  testutil::TempDir dir("variations");
  const std::vector<Row> table = rows();
  std::vector<recordings::MeetingRecording> recs(table.size());
  std::vector<Names> names(table.size());
  std::vector<std::map<std::string, std::string>> before(table.size());
  std::vector<Outcome> outcomes(table.size());
  auto folderOf = [&](size_t i) { return dir.file("r" + std::to_string(i)); };
  for (size_t i = 0; i < table.size(); ++i) {
    recs[i] = recordings::writeMeetingRecording(dir.file("m" + std::to_string(i)), optionsOf(table[i]));
    ASSERT_TRUE(recs[i].ok) << table[i].what() << ": " << recs[i].error;
    if (table[i].meeting == Meeting::kCutShort) fs::resize_file(recs[i].path, fs::file_size(recs[i].path) - 7);
    names[i] = namesOf(table[i], recs[i]);
    const std::string folder = folderOf(i);
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_TRUE(testutil::writeFile(folder + "/" + kBystander, "not the conversion's\n"));
    if (table[i].filesBefore) {
      for (const auto& n : names[i].all())
        ASSERT_TRUE(testutil::writeFile(folder + "/" + n, "an older file named " + n + "\n"));
    }
    before[i] = filesIn(folder);
  }
  // A queue of rows, kConcurrent conversions at a time: one that hangs holds only its own place.
  std::mutex queueLock;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (size_t w = 0; w < kConcurrent; ++w)
    workers.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          std::lock_guard<std::mutex> g(queueLock);
          if (next >= table.size()) return;
          i = next++;
        }
        outcomes[i] = convert(table[i], recs[i], folderOf(i), names[i]);
      }
    });
  for (auto& w : workers) w.join();
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].what());
    const Outcome& o = outcomes[i];
    std::printf("[ row ] %s: %s, result %d in %.1f s, progress %s\n", table[i].what().c_str(),
                o.ended ? "ended" : "did not end", o.result, o.seconds, o.progressText().c_str());
    judge(table[i], recs[i], names[i], folderOf(i), before[i], o);
  }
}
