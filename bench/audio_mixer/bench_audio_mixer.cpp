// The voice engine's playout mix, timed by the CPU of the thread that drives it: one 10 ms pull
// for 2, 8 and 32 Opus inputs, and for 8 inputs of 16 kHz PCM the CPU seconds of taking the
// streams in and mixing them, next to ffmpeg's amix filter mixing the same PCM from files into
// 16 kHz PCM. Both sides run on one thread (ffmpeg: -threads 1, -filter_threads 1 and
// -filter_complex_threads 1); ours is the feeding and pulling thread's own CPU (the engine is
// made before it), ffmpeg's is its run less a run on the first 0.2 s of the same files (its
// start-up, probing and graph set-up). Ours includes the RTP parsing and the jitter buffer,
// ffmpeg's the file reading. Pairs alternate their order.
//   bench_audio_mixer [seconds=60]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "audio/codec/audio_encoder.h"
#include "audio/codec/audio_codec_inst.h"
#include "audio/mixer/audio_device_sim.h"
#include "audio/mixer/voice_codec_set.h"
#include "rtc/voice/voice_engine.h"


namespace {

constexpr int kRate = 16000;

double threadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A clock that never moves: the sound card plays its first frame and then waits, so that the
// benchmark pulls the mix itself.
class FrozenClock : public vexo::SimDeviceClock {
 public:
  int64_t TimeMillis() override { return 1000; }
  void SleepMs(const void*, int, const std::atomic<bool>& keepRunning) override {
    while (keepRunning.load()) usleep(1000);
  }
};

class NoOutput : public OutputAudioInterface {
 public:
  bool getPlayoutFormat(int& rate, int& channels, int& frameMs) override {
    rate = kRate;
    channels = 1;
    frameMs = 10;
    return true;
  }
  void onPlayoutFrame(int, int, const void*, size_t) override {}
};

class NoTransport : public webrtc::Transport {
 public:
  int SendPacket(int, const void*, size_t) override { return 0; }
  int SendRTCPPacket(int, const void*, size_t) override { return 0; }
};

std::vector<uint8_t> rtp(int pt, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload) {
  const uint8_t header[12] = {0x80, static_cast<uint8_t>(pt), static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts), 0, 0, 0, 1};
  std::vector<uint8_t> p(sizeof header + payload.size());
  std::memcpy(p.data(), header, sizeof header);
  if (!payload.empty()) std::memcpy(p.data() + sizeof header, payload.data(), payload.size());
  return p;
}

std::vector<int16_t> tone(int rate, double freq, double seconds) {
  std::vector<int16_t> pcm(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(2000 * std::sin(2 * M_PI * freq * i / rate));
  return pcm;
}

// 20 ms payloads of the PCM in the codec.
std::vector<std::vector<uint8_t>> encode(const vexo::ovk::AudioCodecInst& codec, const std::vector<int16_t>& pcm) {
  std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(codec));
  std::vector<std::vector<uint8_t>> out;
  const size_t chunk = static_cast<size_t>(codec.plfreq / 100);
  std::vector<uint8_t> buf(65535);
  for (size_t pos = 0; pos + chunk <= pcm.size(); pos += chunk) {
    uint16_t bytes = static_cast<uint16_t>(buf.size());
    int ts = 0;
    enc->encode(0, pcm.data() + pos, static_cast<uint16_t>(chunk), &bytes, buf.data(), &ts);
    if (bytes) out.emplace_back(buf.begin(), buf.begin() + bytes);
  }
  return out;
}

struct Result {
  double cpuPerPull = 0;
  double cpuAll = 0;  // the feeding and the pulls together
  int pulls = 0;
};

// Feeds each input one 20 ms packet every second pull and times the pulls alone.
Result mixAll(int payloadType, const std::vector<std::vector<std::vector<uint8_t>>>& inputs) {
  NoOutput output;
  NoTransport transport;
  webrtc::VoiceEngine::SetCodecSet(&vexo::aacVoiceCodecSet());
  webrtc::VoiceEngine* voe = webrtc::VoiceEngine::Create();
  auto* base = webrtc::VoEBase::GetInterface(voe);
  auto* net = webrtc::VoENetwork::GetInterface(voe);
  auto* codec = webrtc::VoECodec::GetInterface(voe);
  auto adm = vexo::AudioDeviceModuleSim::Create(0, &output);
  base->Init(adm.get());
  std::vector<int> channels;
  webrtc::CodecInst opus{111, "opus", 48000, 960, 2, 64000};
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int ch = base->CreateChannel();
    net->RegisterExternalTransport(ch, transport);
    codec->SetRecPayloadType(ch, opus);
    base->StartReceive(ch);
    base->StartPlayout(ch);
    channels.push_back(ch);
  }
  Result r;
  double cpu = 0;
  const size_t packets = inputs[0].size();
  const double all0 = threadCpu();
  for (size_t k = 0; k < packets; ++k) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const auto p = rtp(payloadType, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 960), inputs[i][k]);
      net->ReceivedRTPPacket(channels[i], p.data(), p.size());
    }
    for (int half = 0; half < 2; ++half) {
      const double t0 = threadCpu();
      adm->audioBuffer()->RequestPlayoutData(kRate / 100);
      cpu += threadCpu() - t0;
      ++r.pulls;
    }
  }
  r.cpuAll = threadCpu() - all0;
  r.cpuPerPull = cpu / r.pulls;
  base->Terminate();
  codec->Release();
  net->Release();
  base->Release();
  webrtc::VoiceEngine::Delete(voe);
  return r;
}


}  // namespace

int main(int argc, char** argv) {
  const int audioSeconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
  vexo::TbAudioDeviceSim::setClockForTesting(std::make_shared<FrozenClock>());
  const auto opusCodec = vexo::audioCodecInst(111, "opus", 48000, 960, 1, 32000);
  const auto l16Codec = vexo::audioCodecInst(108, "L16", kRate, 320, 1, 256000);

  std::printf("one 10 ms mix pull (Opus inputs at 48 kHz into a 16 kHz mix), CPU of the pulling thread:\n");
  std::vector<std::vector<std::vector<uint8_t>>> opus;
  for (int n : {2, 8, 32}) {
    while (static_cast<int>(opus.size()) < n) {
      opus.push_back(encode(opusCodec, tone(48000, 200 + 37.0 * opus.size(), 2.0)));
    }
    const Result r = mixAll(111, std::vector<std::vector<std::vector<uint8_t>>>(opus.begin(), opus.begin() + n));
    std::printf("  %2d inputs: %8.1f us per pull (%d pulls)\n", n, r.cpuPerPull * 1e6, r.pulls);
  }

  // 8 inputs of PCM: the same samples go to the mixer as L16 RTP and to ffmpeg as raw files.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bench_audio_mixer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::vector<std::vector<uint8_t>>> pcmInputs;
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    const auto pcm = tone(kRate, 300 + 111.0 * i, audioSeconds);
    pcmInputs.push_back(encode(l16Codec, pcm));
    paths.push_back((dir / ("in" + std::to_string(i) + ".raw")).string());
    std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()),
                                                        static_cast<std::streamsize>(pcm.size() * 2));
  }
  auto ffmpeg = [&](double limit) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-filter_threads", "1",
                                     "-filter_complex_threads", "1"};
    for (const auto& path : paths) {
      for (const char* a : {"-f", "s16le", "-ar", "16000", "-ac", "1"}) args.push_back(a);
      if (limit > 0) args.insert(args.end(), {"-t", std::to_string(limit)});
      args.insert(args.end(), {"-i", path});
    }
    for (const char* a : {"-filter_complex", "amix=inputs=8:normalize=0", "-f", "s16le", "-ar", "16000", "-y",
                          "/dev/null"})
      args.push_back(a);
    return args;
  };
  const benchutil::PairResult r = benchutil::runPairs(
      benchutil::pairCount(), [&] { return mixAll(108, pcmInputs).cpuAll; },
      [&] { return benchutil::childWorkCpu(ffmpeg(0), ffmpeg(0.2), "/dev/null"); });
  fs::remove_all(dir);
  std::printf("8 inputs of 16 kHz PCM, %d s of audio, one thread on each side, CPU seconds of the work:\n",
              audioSeconds);
  benchutil::reportPairs("bench_audio_mixer", "8-input PCM mix, CPU ours/ffmpeg amix", r, 0);
  return r.ratioSpread().ok() ? 0 : 1;
}
