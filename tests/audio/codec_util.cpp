/*
 * Turns PCM into packets and back through the library's codecs, one encoder or decoder living for
 * a whole call so that its state carries from packet to packet. A second path checks against the
 * ffmpeg program: AAC frames go into an MP4 through libavformat, iLBC frames into a temporary
 * file, and ffmpeg's standard output comes back as samples. Failures show as empty results, false
 * or an exit code, so callers must check these.
 */
#include "codec_util.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "audio/codec/audio_codec_inst.h"
#include "audio/codec/audio_decoder.h"
#include "audio/codec/audio_encoder.h"
#include "signal_util.h"
#include "test_util.h"

namespace audiotest {

vexo::ovk::AudioCodecInst codec(int pltype, const char* name, int plfreq, int pacsize, int channels,
                                int rate) {
  return vexo::audioCodecInst(pltype, name, plfreq, pacsize, channels, rate);
}

std::vector<Packet> encodeAll(const vexo::ovk::AudioCodecInst& c, const std::vector<int16_t>& pcm,
                              int chunkMs) {
  std::unique_ptr<vexo::AudioEncoder> enc(vexo::AudioEncoder::Create(c));
  std::vector<Packet> out;
  if (!enc) return out;
  const size_t channels = enc->numChannels();
  // Counts samples over all channels: 16000 Hz, 10 ms and stereo give 160 * 2 = 320. encode gets
  // the count per channel, 160 again.
  const size_t chunk = static_cast<size_t>(enc->sampleRateHz()) * chunkMs / 1000 * channels;
  std::vector<uint8_t> buffer(65535);
  // A tail shorter than one chunk is not encoded.
  for (size_t pos = 0; pos + chunk <= pcm.size(); pos += chunk) {
    // Goes in as the room in buffer and comes back as the packet's size, so it is set anew for
    // each chunk. 65535 is the most a uint16_t can say.
    uint16_t bytes = static_cast<uint16_t>(buffer.size());
    int ts = 0;
    enc->encode(0, pcm.data() + pos, static_cast<uint16_t>(chunk / channels), &bytes, buffer.data(), &ts);
    // An encoder that is still gathering samples gives no bytes, so there can be fewer packets
    // than chunks.
    if (bytes > 0) out.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), ts});
  }
  return out;
}

std::vector<int16_t> decodeAll(const vexo::ovk::AudioCodecInst& c, const std::vector<Packet>& packets) {
  std::unique_ptr<vexo::AudioDecoder> dec(vexo::AudioDecoder::Create(c));
  std::vector<int16_t> out;
  if (!dec) return out;
  std::vector<int16_t> buffer(32767);
  for (const Packet& p : packets) {
    // Room in bytes, not samples: 32767 * 2 = 65534 still fits the uint16_t, where one sample more
    // would wrap to 0.
    uint16_t bytes = static_cast<uint16_t>(buffer.size() * 2);
    dec->decode(p.data.data(), static_cast<uint16_t>(p.data.size()), dec->sampleRate(), &bytes, buffer.data());
    out.insert(out.end(), buffer.begin(), buffer.begin() + bytes / 2);
  }
  return out;
}

std::vector<Packet> splitAdts(const std::string& s) {
  std::vector<Packet> frames;
  size_t pos = 0;
  while (pos + 7 <= s.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + pos);
    // The twelve set bits that begin an ADTS header; the low half of the second byte holds other
    // fields and is masked off. Anything else ends the split, and the frames found so far are
    // returned.
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) break;
    // The 13-bit frame length lies across three bytes, as 2, 8 and 3 bits, and counts the header
    // too. Low bits 0, then 0x20 and 0x60, give 256 + 3 = 259.
    const size_t len = ((p[3] & 3u) << 11) | (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
    // A length below the header's 7 bytes cannot be right, and 0 would keep the loop in place; a
    // frame cut off at the end is left out.
    if (len < 7 || pos + len > s.size()) break;
    frames.push_back({std::vector<uint8_t>(p, p + len), 0});
    pos += len;
  }
  return frames;
}

bool writeMp4(const std::string& path, const std::vector<Packet>& frames, const std::vector<uint8_t>& asc,
              int rate, int channels) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0) return false;
  // Runs on every return below: the file must be closed first, as freeing the context does not
  // close pb.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(oc, [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  });
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) return false;
  st->time_base = {1, rate};
  st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  st->codecpar->codec_id = AV_CODEC_ID_AAC;
  st->codecpar->sample_rate = rate;
  av_channel_layout_default(&st->codecpar->ch_layout, channels);
  // Taken from FFmpeg's allocator because the context frees it with the stream; the zeroed padding
  // is what its bit readers may read past the end.
  st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(st->codecpar->extradata, asc.data(), asc.size());
  st->codecpar->extradata_size = static_cast<int>(asc.size());
  if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(oc, nullptr) < 0) return false;
  AVPacket* pkt = av_packet_alloc();
  int64_t pts = 0;
  bool ok = true;
  for (const Packet& f : frames) {
    av_new_packet(pkt, static_cast<int>(f.data.size()));
    memcpy(pkt->data, f.data.data(), f.data.size());
    // Writing the header may change the stream's time base, so times counted in samples are
    // converted to the one now in force.
    pkt->pts = pkt->dts = av_rescale_q(pts, {1, rate}, st->time_base);
    pkt->duration = av_rescale_q(1024, {1, rate}, st->time_base);
    pkt->stream_index = 0;
    // After the first failure nothing more is written, and the trailer is skipped as well.
    ok = ok && av_write_frame(oc, pkt) >= 0;
    av_packet_unref(pkt);
    pts += 1024;
  }
  av_packet_free(&pkt);
  return ok && av_write_trailer(oc) >= 0;
}

FfmpegDecode ffmpegDecode(const std::string& path) {
  const testutil::ProcessResult r =
      testutil::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"});
  FfmpegDecode d;
  d.exitCode = r.exitCode;
  d.errors = r.err;
  d.pcm = bytesToSamples(r.out);
  return d;
}

FfmpegDecode ffmpegDecodeIlbc(const std::vector<Packet>& packets, int modeMs) {
  testutil::TempDir dir("ilbcdec");
  const std::string in = dir.file("in.lbc");
  std::string content = "#!iLBC" + std::to_string(modeMs) + "\n";
  for (const auto& p : packets) content.append(reinterpret_cast<const char*>(p.data.data()), p.data.size());
  FfmpegDecode d;
  // The result keeps its exit code of -1 here, so a file that could not be written does not pass
  // for a clean decode.
  if (!testutil::writeFile(in, content)) return d;
  const testutil::ProcessResult r = testutil::runProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "ilbc", "-i", in, "-f", "s16le", "-ac", "1", "-"});
  d.exitCode = r.exitCode;
  d.errors = r.err;
  d.pcm = bytesToSamples(r.out);
  return d;
}

}  // namespace audiotest
