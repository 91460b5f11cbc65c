// The voice engine's playout mix, timed by the CPU of the pulling thread: one 10 ms pull for
// 2, 8 and 32 Opus inputs, and for 8 inputs of PCM the CPU per second of audio next to
// ffmpeg's amix filter mixing the same PCM in this run (ffmpeg's figure includes its start-up
// and file reading; ours includes the jitter buffer and RTP parsing).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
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
  r.cpuPerPull = cpu / r.pulls;
  base->Terminate();
  codec->Release();
  net->Release();
  base->Release();
  webrtc::VoiceEngine::Delete(voe);
  return r;
}

// ffmpeg's CPU (user + system) for a run, or a negative value when it could not run.
double ffmpegCpu(const std::vector<std::string>& args) {
  const benchutil::ChildRun run = benchutil::runChild(args, "/dev/null");
  return run.exitCode == 0 ? run.cpuSeconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int audioSeconds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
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
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
  for (int i = 0; i < 8; ++i) {
    const auto pcm = tone(kRate, 300 + 111.0 * i, audioSeconds);
    pcmInputs.push_back(encode(l16Codec, pcm));
    const std::string path = (dir / ("in" + std::to_string(i) + ".raw")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()),
                                                static_cast<std::streamsize>(pcm.size() * 2));
    for (const char* a : {"-f", "s16le", "-ar", "16000", "-ac", "1", "-i"}) args.push_back(a);
    args.push_back(path);
  }
  for (const char* a : {"-filter_complex", "amix=inputs=8:normalize=0", "-f", "s16le", "-y", "/dev/null"}) args.push_back(a);
  const Result ours = mixAll(108, pcmInputs);
  const double oursPerSecond = ours.cpuPerPull * 100;
  const double ff = ffmpegCpu(args);
  fs::remove_all(dir);
  std::printf("8 inputs of 16 kHz PCM, %d s of audio, CPU per second of audio:\n", audioSeconds);
  std::printf("  mixer        %8.3f ms\n", oursPerSecond * 1e3);
  if (ff < 0) {
    std::printf("  ffmpeg amix  (ffmpeg did not run)\n");
    return 0;
  }
  std::printf("  ffmpeg amix  %8.3f ms  (ours %.2fx of ffmpeg)\n", ff / audioSeconds * 1e3, oursPerSecond / (ff / audioSeconds));
  return 0;
}
