#include "outputImp.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "comm/result_codes.h"
#include "h264util.h"
#include "comm/comm_log.h"

namespace ostrel {

namespace {

// Bound on audio held while the header waits for the first H.264 key frame: hours of
// ordinary speech, and still a limit when a producer never sends video at all.
constexpr uint64_t kMaxPendingAudioBytes = 64ull << 20;

// Sound on its own times: a frame whose time lies more than this after the end of the sound
// before it starts after a gap of silence; one that comes sooner is its sender's jitter.
constexpr int64_t kAudioGapMs = 40;
// Times that jump further ahead than this have started afresh; no pause lasts that long.
constexpr int64_t kMaxAudioGapMs = 3600 * 1000;
// The samples of an AAC (LC) frame.
constexpr uint16_t kAacFrameSamples = 1024;

std::string errText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool endsWith(const std::string& s, const char* p) {
    const size_t n = std::strlen(p);
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

std::string parText(const AVCodecParameters* p) {
    std::ostringstream os;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO)
        os << "v:" << avcodec_get_name(p->codec_id) << " " << p->width << "x" << p->height << " "
           << p->bit_rate;
    else
        os << "a:" << avcodec_get_name(p->codec_id) << " " << p->sample_rate << " "
           << p->ch_layout.nb_channels << " " << p->bit_rate;
    return os.str();
}

std::string streamText(const AVStream* st, const char* none) {
    if (!st) return none;
    std::ostringstream os;
    os << parText(st->codecpar) << " idx:" << st->index << " tb:" << st->time_base.num << "/"
       << st->time_base.den;
    return os.str();
}

std::string packetText(const AVPacket* pkt) {
    std::ostringstream os;
    os << "pkt: " << pkt->stream_index << " " << pkt->pts << " " << pkt->duration << " "
       << ((pkt->flags & AV_PKT_FLAG_KEY) ? "I" : "P") << " s:" << pkt->size;
    return os.str();
}

using Nal = vexo::NaluIndex;
std::vector<Nal> nalUnits(const uint8_t* data, int32_t len) {
    return vexo::splitAnnexB(data, static_cast<size_t>(len));
}

bool isH264KeyFrame(const uint8_t* data, const std::vector<Nal>& nals) {
    if (nals.empty() || nals[0].payloadSize < 1) return false;
    const int first = data[nals[0].payloadStartOffset] & 0x1F;
    if (first == 7) return true;
    if (first != 6 && first != 9) return false;
    for (const auto& n : nals)
        if (n.payloadSize > 0 && (data[n.payloadStartOffset] & 0x1F) == 7) return true;
    return false;
}

bool isHevcKeyFrame(const uint8_t* data, const std::vector<Nal>& nals) {
    if (nals.empty() || nals[0].payloadSize < 1) return false;
    const int t = (data[nals[0].payloadStartOffset] >> 1) & 0x3F;
    return t == 32 || t == 33;
}

// A random access picture (IDR, CRA or BLA) anywhere in the access unit.
bool hevcHasIrap(const uint8_t* data, const std::vector<Nal>& nals) {
    for (const auto& n : nals) {
        if (n.payloadSize < 1) continue;
        const int t = (data[n.payloadStartOffset] >> 1) & 0x3F;
        if (t >= 16 && t <= 21) return true;
    }
    return false;
}

// The frame_type bit of a VP9 uncompressed header (0 is a key frame).
bool vp9IsKeyFrame(const uint8_t* data, int32_t len) {
    if (len < 1 || (data[0] >> 6) != 2) return false;  // frame_marker
    const int profile = ((data[0] >> 5) & 1) | (((data[0] >> 4) & 1) << 1);
    const int showExistingBit = profile == 3 ? 2 : 3;  // a reserved bit follows profile 3
    if ((data[0] >> showExistingBit) & 1) return false;
    return ((data[0] >> (showExistingBit - 1)) & 1) == 0;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                         22050, 16000, 12000, 11025, 8000,  7350};

// The TCP connection under an rtmp:// output; -1 when it cannot be found. libavformat keeps
// it inside protocol contexts it does not export; each leading field read on the way (the
// class, then the inner connection or the socket) is first checked by its class's name, so
// that a libavformat laid out otherwise yields no socket rather than a wrong one.
int rtmpSocket(AVIOContext* pb) {
    struct UrlHead {
        const AVClass* cls;
        const void* protocol;
        void* priv;
    };
    struct RtmpHead {
        const AVClass* cls;
        UrlHead* stream;
    };
    struct TcpHead {
        const AVClass* cls;
        int fd;
    };
    const auto named = [](const AVClass* c, const char* name) {
        return c && c->class_name && std::strcmp(c->class_name, name) == 0;
    };
    const auto* url = static_cast<const UrlHead*>(pb ? pb->opaque : nullptr);
    if (!url || !named(url->cls, "URLContext")) return -1;
    const auto* rtmp = static_cast<const RtmpHead*>(url->priv);
    if (!rtmp || !named(rtmp->cls, "rtmp") || !rtmp->stream || !named(rtmp->stream->cls, "URLContext")) return -1;
    const auto* tcp = static_cast<const TcpHead*>(rtmp->stream->priv);
    if (!tcp || !named(tcp->cls, "tcp")) return -1;
    int type = 0;
    socklen_t len = sizeof(type);
    if (::getsockopt(tcp->fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
    return tcp->fd;
}

// Bytes handed to the connection that the peer's system has not acknowledged yet; -1 when the
// connection broke (a reset drops what it held, so an empty queue then tells nothing; a peer
// that closed its side is still fine here).
int unacknowledgedBytes(int fd) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
    tcp_info info{};
    len = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
        return -1;
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// What RTMP servers answer to the end of a published stream, as they stand in the answer:
// the status of deleteStream and the command answering FCUnpublish, AMF0 strings. Both come
// early in their message, within any chunk size a server may use.
const std::string kUnpublishAnswers[] = {std::string("\x02\x00\x1bNetStream.Unpublish.Success", 30),
                                         std::string("\x02\x00\x0donFCUnpublish", 16)};

}  // namespace

ContainerChoice chooseContainer(const std::string& name, int32_t videoCodec) {
    ContainerChoice c;
    c.name = name;
    const size_t scheme = name.find("://");
    if (scheme != std::string::npos) {
        const std::string s = name.substr(0, scheme);
        if (s == "rtsp" || s == "rtmp" || s == "rtmps" || s == "rtp" || s == "sdp" || s == "udp" ||
            ((s == "http" || s == "https") && endsWith(name, ".m3u8"))) {
            c.url = true;
            if (startsWith(s, "rtmp"))
                c.muxer = "flv";
            else if (s == "udp")
                c.muxer = "mpegts";
            return c;
        }
    }
    const std::string def = (videoCodec == AV_CODEC_ID_VP8 || videoCodec == AV_CODEC_ID_VP9) ? "webm" : "mp4";
    const size_t sep = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
        if (dot + 1 == name.size()) {
            c.name += def;
            c.extension = def;
        } else {
            c.extension = name.substr(dot + 1);
        }
    } else {
        c.name += "." + def;
        c.extension = def;
    }
    if (c.extension == "mp4" && videoCodec == 0) {
        // Only the final extension: a folder called "x.mp4" stays as it is.
        c.name.replace(c.name.size() - 4, 4, ".mp3");
        c.extension = "mp3";
    }
    if (c.extension == "ts")
        c.muxer = "mpegts";
    else if (c.extension == "mp3")
        c.muxer = "mp4";  // AAC in an MP4 container, named .mp3 as the recording folders expect
    else
        c.muxer = c.extension;
    return c;
}

std::vector<uint8_t> audioExtradata(int32_t codecId, uint32_t sampleRate, uint32_t channels) {
    std::vector<uint8_t> out;
    if (codecId == AV_CODEC_ID_AAC) {
        int idx = 15;
        for (int i = 0; i < 13; ++i)
            if (kAacRates[i] == static_cast<int>(sampleRate)) idx = i;
        const uint32_t obj = 2;  // AAC LC
        const uint32_t ch = channels > 7 ? 0 : channels;
        if (idx != 15) {
            const uint16_t v =
                static_cast<uint16_t>((obj << 11) | (static_cast<uint32_t>(idx) << 7) | (ch << 3));
            out = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
        } else {
            // explicit 24-bit rate: 5 + 4 + 24 + 4 bits, padded to 5 bytes
            uint64_t bits = (static_cast<uint64_t>(obj) << 35) | (15ull << 31) |
                            (static_cast<uint64_t>(sampleRate & 0xFFFFFF) << 7) |
                            (static_cast<uint64_t>(ch) << 3);
            for (int i = 4; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    } else if (codecId == AV_CODEC_ID_OPUS) {
        const uint8_t head[] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1};
        out.assign(head, head + sizeof(head));
        out.push_back(static_cast<uint8_t>(channels ? channels : 1));
        out.push_back(0);  // pre-skip, little-endian 16 bits
        out.push_back(0);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sampleRate >> (8 * i)));
        out.push_back(0);  // output gain
        out.push_back(0);
        out.push_back(0);  // channel mapping family 0
    }
    return out;
}

class OutputImp::NetworkStep {
public:
    explicit NetworkStep(OutputImp& output) : output_(output) {
        if (output_.url_) output_.stepDeadlineMs_ = steadyMs() + kNetworkStepMs;
    }
    ~NetworkStep() { output_.stepDeadlineMs_ = 0; }
    NetworkStep(const NetworkStep&) = delete;
    NetworkStep& operator=(const NetworkStep&) = delete;

private:
    OutputImp& output_;
};

int OutputImp::networkGivenUp(void* opaque) {
    auto* self = static_cast<OutputImp*>(opaque);
    if (self->networkEnd_.load() != kNetworkLive) return 1;
    const int64_t deadline = self->stepDeadlineMs_.load();
    if (deadline == 0 || steadyMs() <= deadline) return 0;
    int live = kNetworkLive;
    if (self->networkEnd_.compare_exchange_strong(live, kNetworkTimedOut))
        KZM_LOG(LS_ERROR) << self << ": "
                          << "the network step ran past " << kNetworkStepMs
                          << " ms; the output gives up its network. name:" << vexo::logSafeName(self->name_);
    return 1;
}

void OutputImp::interrupt() {
    if (networkEnd_.exchange(kNetworkInterrupted) != kNetworkInterrupted)
        KZM_LOG(LS_INFO) << this << ": "
                         << "interrupt, network steps end now.";
}

OutputImp::OutputImp(const char* name, Synchrotimer::NowMs now)
    : name_(name ? name : ""), sync_(std::move(now)) {
    KZM_LOG(LS_INFO) << this << ": "
                     << "OutputImp::OutputImp"
                     << ": " << vexo::logSafeName(name_);
}

OutputImp::~OutputImp() {
    KZM_LOG(LS_INFO) << this << ": "
                     << "OutputImp::~OutputImp";
    stop();
    // A file its owner never gave its name is no output.
    discard();
}

uint64_t OutputImp::duration() {
    if (!ctx_) return 0;
    if (videoStream_) return sync_.videoMs();
    return audioMediaTimes_ ? timedAudioMs_ : sync_.audioMs();
}

void OutputImp::setAudioMediaTimes(uint32_t primingSamples) {
    audioMediaTimes_ = true;
    audioPrimingSamples_ = primingSamples;
    sync_.setVideoKeepsItsJumps(true);
    KZM_LOG(LS_INFO) << this << ": "
                     << "audio on its own times, priming:" << primingSamples;
}

void OutputImp::endAudioAt(uint64_t timestampMs) { audioEndMs_ = static_cast<int64_t>(timestampMs); }

int32_t OutputImp::setAudioParams(int32_t codecId, uint16_t sampleRate, uint16_t channels,
                                  uint16_t samplesPerFrame) {
    audioCodec_ = codecId;
    sampleRate_ = sampleRate;
    channels_ = channels;
    // An AAC frame holds 1024 samples whatever its description says: a shorter length would
    // count every step between frames as a pause and fill it with silence.
    if (codecId == AV_CODEC_ID_AAC && samplesPerFrame != kAacFrameSamples) {
        KZM_LOG(LS_WARNING) << this << ": "
                            << "AAC described with " << samplesPerFrame << " samples a frame; its frames hold "
                            << kAacFrameSamples << ".";
        samplesPerFrame = kAacFrameSamples;
    }
    samplesPerFrame_ = samplesPerFrame;
    sync_.setAudioParams(sampleRate, samplesPerFrame);
    KZM_LOG(LS_INFO) << this << ": "
                     << "params audio:" << codecId << " " << sampleRate << " " << channels;
    return 0;
}

int32_t OutputImp::setVideoParams(int32_t codecId, uint16_t width, uint16_t height) {
    videoCodec_ = codecId;
    width_ = width;
    height_ = height;
    KZM_LOG(LS_INFO) << this << ": "
                     << "params video:" << codecId << " " << width << "x" << height;
    return 0;
}

AVStream* OutputImp::add_stream(AVCodecParameters* par, int id) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    if (!st) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "add_stream, avformat_new_stream failed. id:" << id << " " << parText(par);
        return nullptr;
    }
    st->id = id;
    const int ret = avcodec_parameters_copy(st->codecpar, par);
    if (ret < 0)
        KZM_LOG(LS_ERROR) << this << ": "
                          << "add_stream, avcodec_parameters_copy failed. " << errText(ret) << " id:" << id
                          << " " << parText(par);
    return st;
}

AVBSFContext* OutputImp::init_bsfctx(const char* name, const AVCodecParameters* par) {
    const AVBitStreamFilter* f = av_bsf_get_by_name(name);
    if (!f) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "init_bsfctx, av_bsf_get_by_name failed. name:" << name;
        return nullptr;
    }
    AVBSFContext* bsf = nullptr;
    int ret = av_bsf_alloc(f, &bsf);
    if (ret < 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "add_stream, av_bsf_alloc failed. name:" << name << " " << errText(ret);
        return nullptr;
    }
    ret = avcodec_parameters_copy(bsf->par_in, par);
    if (ret < 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "add_stream, avcodec_parameters_copy failed. name:" << name << " "
                          << errText(ret);
        av_bsf_free(&bsf);
        return nullptr;
    }
    bsf->time_base_in = AVRational{1, 1000};
    ret = av_bsf_init(bsf);
    if (ret < 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "add_stream, av_bsf_alloc failed. name:" << name << " " << errText(ret);
        av_bsf_free(&bsf);
        return nullptr;
    }
    return bsf;
}

int32_t OutputImp::openContext(bool withVideo) {
    int ret = avformat_alloc_output_context2(&ctx_, nullptr, muxer_.empty() ? nullptr : muxer_.c_str(),
                                             name_.c_str());
    if (ret < 0)
        KZM_LOG(LS_ERROR) << this << ": "
                          << "start, avformat_alloc_output_context2 failed. " << errText(ret);
    if (!ctx_) return -2;
    // Muxers that open their own connections (RTSP, HLS) check the same callback.
    if (url_) ctx_->interrupt_callback = AVIOInterruptCB{&OutputImp::networkGivenUp, this};

    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) throw std::bad_alloc();
    if (withVideo && videoCodec_ > 0) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = static_cast<AVCodecID>(videoCodec_);
        par->bit_rate = 400000;
        par->width = width_;
        par->height = height_;
        videoStream_ = add_stream(par, 0);
        if (videoStream_) videoStream_->time_base = AVRational{1, 1000};
    }
    if (audioCodec_ > 0) {
        avcodec_parameters_free(&par);
        par = avcodec_parameters_alloc();
        if (!par) throw std::bad_alloc();
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = static_cast<AVCodecID>(audioCodec_);
        par->bit_rate = 64000;
        par->sample_rate = sampleRate_;
        av_channel_layout_default(&par->ch_layout, channels_ ? channels_ : 1);
        par->frame_size = samplesPerFrame_;
        const std::vector<uint8_t> extra =
            audioExtradata(audioCodec_, sampleRate_, channels_ ? channels_ : 1);
        if (!extra.empty()) {
            par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) throw std::bad_alloc();
            std::memcpy(par->extradata, extra.data(), extra.size());
            par->extradata_size = static_cast<int>(extra.size());
        }
        audioStream_ = add_stream(par, videoStream_ ? 1 : 0);
        if (audioStream_ && audioCodec_ == AV_CODEC_ID_AAC && useAdtsFilter_)
            audioBsf_ = init_bsfctx("aac_adtstoasc", audioStream_->codecpar);
    }
    avcodec_parameters_free(&par);

    if (!(ctx_->oformat->flags & AVFMT_NOFILE)) {
        // A file is always opened as a file: "pipe:", "concat:" and the like in its name are
        // only characters of the name.
        if (!url_) {
            const int claimed = work_.claim(name_);
            if (claimed != 0) {
                KZM_LOG(LS_ERROR) << this << ": "
                                  << "start, no working file. " << claimed << " name:" << vexo::logSafeName(name_);
                release();
                return claimed == vexo::kResultOutputBusy ? claimed : -2;
            }
            writing_ = true;
        }
        const std::string url = url_ ? name_ : "file:" + work_.path();
        NetworkStep step(*this);
        ret = avio_open2(&ctx_->pb, url.c_str(), AVIO_FLAG_WRITE, url_ ? &ctx_->interrupt_callback : nullptr,
                         nullptr);
        if (ret < 0) {
            KZM_LOG(LS_ERROR) << this << ": "
                              << "start, avio_open failed. " << errText(ret)
                              << " name:" << vexo::logSafeName(name_);
            release();
            return -2;
        }
    }
    ctx_->start_time_realtime = AV_NOPTS_VALUE;
    return 0;
}

bool OutputImp::writeHeader() {
    int ret;
    {
        NetworkStep step(*this);
        ret = avformat_write_header(ctx_, nullptr);
    }
    if (ret < 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "avformat_write_header failed. " << errText(ret);
        headerFailed_ = true;
        if (writeError_ == 0 && networkEnd_.load() != kNetworkLive) writeError_ = ret;
        return false;
    }
    headerWritten_ = true;
    flushPendingAudio();
    return true;
}

int32_t OutputImp::start() {
    if (ctx_) {
        KZM_LOG(LS_INFO) << this << ": "
                         << "start, cann't start, output is running!";
        return 0;
    }
    if (audioCodec_ == 0 && videoCodec_ == 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "start, output failed! audio video codec_id is none.";
        return -1;
    }
    // The new file is written under the same working name: one held from before goes.
    discard();
    // A new start gives the network a new chance; an interrupt holds for the object's life.
    int timedOut = kNetworkTimedOut;
    networkEnd_.compare_exchange_strong(timedOut, kNetworkLive);
    try {
        const ContainerChoice c = chooseContainer(name_, videoCodec_);
        url_ = c.url;
        muxer_ = c.muxer;
        if (!c.url) {
            if (c.extension != "mp4" && c.extension != "mp3" && c.extension != "webm" && c.extension != "ts")
                KZM_LOG(LS_WARNING) << this << ": "
                                    << "start, unexpected output! maybe invalid file type. file_ext:"
                                    << c.extension;
            name_ = c.name;
            useAdtsFilter_ = c.extension == "mp4" || c.extension == "mp3";
            if (c.extension == "webm") sync_.setSyntheticAudio(false);
        }
        KZM_LOG(LS_INFO) << this << ": "
                         << "start, " << vexo::logSafeName(name_);
        const int32_t ret = openContext(true);
        if (ret != 0) {
            release();
            return ret;
        }
        sync_.reset();
        audioEndMs_ = -1;
        framesWritten_ = 0;
        writeError_ = 0;
        headerWritten_ = headerFailed_ = false;
        if (!(videoStream_ && videoCodec_ == AV_CODEC_ID_H264) && !writeHeader()) {
            // An output that cannot write its header can write nothing: say so now.
            release();
            return -2;
        }
        waitForKeyFrame_ = videoCodec_ == AV_CODEC_ID_H264 || videoCodec_ == AV_CODEC_ID_HEVC;
        KZM_LOG(LS_INFO) << this << ": "
                         << "start, " << streamText(videoStream_, "none video") << ","
                         << streamText(audioStream_, "none audio");
        return 0;
    } catch (const std::exception& e) {
        release();
        KZM_LOG(LS_ERROR) << this << ": "
                          << "start, " << e.what() << " params video:" << videoCodec_ << " " << width_ << "x"
                          << height_ << " audio:" << audioCodec_ << " " << sampleRate_ << " " << channels_;
        return -2;
    }
}

int32_t OutputImp::pushAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) {
    if (len > 0) audioBytes_ += static_cast<uint64_t>(len);
    return i_pusha_frame(1, data, len, timestampMs, logFrame);
}

int32_t OutputImp::pushVideo(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) {
    if (waitForKeyFrame_ && data && len > 0 && ctx_ && videoStream_) {
        const auto nals = nalUnits(data, len);
        const bool key =
            videoCodec_ == AV_CODEC_ID_H264 ? isH264KeyFrame(data, nals) : isHevcKeyFrame(data, nals);
        if (!key) {
            ++droppedVideoFrames_;
            videoBytes_ += static_cast<uint64_t>(len);
            return 0;
        }
        waitForKeyFrame_ = false;
        KZM_LOG(LS_INFO) << this << ": "
                         << "start, first video frame comming. ts:" << timestampMs << " len:" << len
                         << " dropped frame:" << droppedVideoFrames_ << " bytes:" << videoBytes_;
        videoBytes_ = 0;
    }
    if (len > 0) videoBytes_ += static_cast<uint64_t>(len);
    return i_pusha_frame(0, data, len, timestampMs, logFrame);
}

bool OutputImp::prepareVideoFrame(const uint8_t* data, int32_t len) {
    if (videoCodec_ == AV_CODEC_ID_VP8) {
        isKeyFrame_ = (data[0] & 1) == 0;
        return true;
    }
    if (videoCodec_ != AV_CODEC_ID_H264) {
        // Without key flags an MP4 gets no sync samples and a WebM no key blocks: players
        // could not seek, so HEVC and VP9 key frames are told from their own headers.
        isKeyFrame_ = false;
        if (videoCodec_ == AV_CODEC_ID_HEVC) isKeyFrame_ = hevcHasIrap(data, nalUnits(data, len));
        if (videoCodec_ == AV_CODEC_ID_VP9) isKeyFrame_ = vp9IsKeyFrame(data, len);
        return true;
    }
    frameHasSps_ = isKeyFrame_ = false;
    const auto nals = nalUnits(data, len);
    const Nal* sps = nullptr;
    const Nal* pps = nullptr;
    const Nal* idr = nullptr;
    bool hasSlice = false;
    for (const auto& n : nals) {
        if (n.payloadSize < 1) continue;
        const int t = data[n.payloadStartOffset] & 0x1F;
        if (t == 7) sps = &n;
        if (t == 8) pps = &n;
        if (t == 5) idr = &n;
        if (t >= 1 && t <= 5) hasSlice = true;
    }
    auto store = [&](const Nal* n, std::vector<uint8_t>& stored) {
        // from the start code to the end of the NAL unit
        std::vector<uint8_t> v(data + n->startOffset, data + n->payloadStartOffset + n->payloadSize);
        if (v != stored) {
            stored.swap(v);
            paramsChanged_ = true;
            return true;
        }
        return false;
    };
    if (sps) {
        frameHasSps_ = true;
        if (store(sps, sps_)) checkResolution();
    }
    if (pps) store(pps, pps_);
    if (idr) {
        isKeyFrame_ = true;
        prependParams_ = !frameHasSps_;
    }
    if (paramsChanged_ && !headerWritten_ && !headerFailed_ && !sps_.empty() && !pps_.empty()) {
        AVCodecParameters* par = videoStream_->codecpar;
        av_freep(&par->extradata);
        par->extradata_size = 0;
        const size_t n = sps_.size() + pps_.size();
        par->extradata = static_cast<uint8_t*>(av_mallocz(n + 64));
        if (par->extradata) {
            std::memcpy(par->extradata, sps_.data(), sps_.size());
            std::memcpy(par->extradata + sps_.size(), pps_.data(), pps_.size());
            par->extradata_size = static_cast<int>(n);
        }
        paramsChanged_ = false;
        KZM_LOG(LS_INFO) << this << ": "
                         << "write_header, sps:" << sps_.size() << " pps:" << pps_.size();
        av_hex_dump_log(nullptr, AV_LOG_INFO, sps_.data(), static_cast<int>(sps_.size()));
        av_hex_dump_log(nullptr, AV_LOG_INFO, pps_.data(), static_cast<int>(pps_.size()));
        writeHeader();
    }
    // A frame of parameter sets alone carries no picture: nothing to write.
    return hasSlice;
}

void OutputImp::checkResolution() {
    if (sps_.size() <= 4) {
        KZM_LOG(LS_WARNING) << this << ": "
                            << "first key frame, sps is zero, sps:" << sps_.size() << " pps:" << pps_.size();
        return;
    }
    const size_t skip = sps_[2] == 1 ? 3 : 4;
    int32_t w = 0, h = 0;
    h264_parse_sps(sps_.data() + skip, static_cast<int32_t>(sps_.size() - skip), &w, &h);
    if (w == width_ && h == height_) return;
    KZM_LOG(LS_INFO) << this << ": "
                     << "resolution changed. wh:" << width_ << "x" << height_ << " -> " << w << "x" << h;
    width_ = static_cast<uint16_t>(w);
    height_ = static_cast<uint16_t>(h);
    if (videoStream_) {
        videoStream_->codecpar->width = width_;
        videoStream_->codecpar->height = height_;
    }
}

int32_t OutputImp::i_pusha_frame(int kind, const uint8_t* data, int32_t len, uint64_t timestampMs,
                                 bool logFrame) {
    if (!data || len < 1) return -1;
    if (!ctx_) return -2;
    AVStream* st = kind == 1 ? audioStream_ : videoStream_;
    if (!st) return -3;
    if (kind == 0 && !prepareVideoFrame(data, len)) return -4;
    if (kind == 0 && !headerWritten_) return -5;
    if (kind == 1 && audioMediaTimes_) return pushTimedAudio(data, len, timestampMs, logFrame);

    uint64_t durMs;
    if (kind == 1) {
        durMs = sync_.syntheticAudio() ? sync_.syntheticAudioStep() : sync_.repairAudio(timestampMs);
    } else {
        durMs = sync_.videoStep(timestampMs);
        // A picture's step is the time since the picture before it; after a pause in the
        // pictures that is the pause. The picture itself lasts as the pictures before it did:
        // as long as the pause, it would stretch the stream's end by the pause.
        const uint64_t step = durMs;
        if (lastVideoStepMs_ > 0 && lastVideoStepMs_ < durMs) durMs = lastVideoStepMs_;
        lastVideoStepMs_ = step;
    }
    const uint64_t ptsMs = kind == 1 ? sync_.audioMs() : sync_.videoMs();

    if (kind == 1 && !headerWritten_) return holdAudio(data, len, ptsMs, durMs) ? 0 : -5;
    if (kind == 0 && !videoStarted_) noteVideoStart(timestampMs);
    return writeMedium(kind, data, len, static_cast<int64_t>(ptsMs), static_cast<int64_t>(durMs), 1000, logFrame,
                       timestampMs);
}

bool OutputImp::holdAudio(const uint8_t* data, int32_t len, uint64_t ptsMs, uint64_t durMs) {
    if (headerFailed_) return false;
    if (pendingAudioBytes_ + static_cast<uint64_t>(len) > kMaxPendingAudioBytes) {
        if (pendingAudioDropped_++ == 0)
            KZM_LOG(LS_WARNING) << this << ": "
                                << "audio before the first video key frame exceeds " << kMaxPendingAudioBytes
                                << " bytes; dropping";
        return false;
    }
    pendingAudio_.push_back({std::vector<uint8_t>(data, data + len), ptsMs, durMs});
    pendingAudioBytes_ += static_cast<uint64_t>(len);
    return true;
}

void OutputImp::noteVideoStart(uint64_t timestampMs) {
    videoStarted_ = true;
    // A first frame without a time is placed by the wall clock: its own position is then the
    // audio's origin.
    const int64_t clock = static_cast<int64_t>(sync_.videoMs());
    videoShiftMs_ = timestampMs != 0 ? clock - static_cast<int64_t>(sync_.video().lastTimestamp) : clock;
    if (audioMediaTimes_) flushPendingAudio();
}

int32_t OutputImp::pushTimedAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) {
    // Until the first video frame fixes the shared origin the sound waits, whichever came first.
    if (!headerWritten_ || (videoStream_ && !videoStarted_))
        return holdAudio(data, len, timestampMs, 0) ? 0 : -5;
    return writeTimedAudio(data, len, timestampMs, logFrame);
}

int32_t OutputImp::writeTimedAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) {
    // Counted in samples, so that every frame lasts its samples exactly: whole milliseconds
    // would give 1014 or 1058 ticks to a frame of 1024 at 44.1 kHz.
    const int64_t rate = sampleRate_ > 0 ? sampleRate_ : 16000;
    const int64_t frame = samplesPerFrame_ > 0 ? samplesPerFrame_ : 1024;
    const int64_t gapLimit = kAudioGapMs * rate / 1000;
    const int64_t ts = static_cast<int64_t>(timestampMs);
    TimedLine& line = timedLine_;
    // The sound's times take the video's mapping; without pictures its first frame is the
    // file's start.
    if (!line.started) line.shiftMs = videoStream_ && !soundAlone_ ? videoShiftMs_ : -ts;
    auto samplesAt = [&](int64_t ms) {
        // The priming comes before the sound's first sample: the first frame starts before the
        // origin, and the container keeps that part out of play.
        return av_rescale_rnd(ms + line.shiftMs, rate, 1000, AV_ROUND_NEAR_INF) - audioPrimingSamples_;
    };
    int64_t pos = samplesAt(ts);
    if (line.started && pos - line.next > kMaxAudioGapMs * rate / 1000) {
        // No pause is that long: the times started afresh, and the sound goes on at once.
        KZM_LOG(LS_WARNING) << this << ": "
                            << "audio times jump by " << (pos - line.next) * 1000 / rate
                            << " ms; the sound goes on from there.";
        line.shiftMs -= (pos - line.next) * 1000 / rate;
        pos = line.next;
    } else if (line.started && pos - line.next > gapLimit) {
        // A pause after sound the file took (one the file refused is a pause as well): silent
        // frames fill it, as many as fit best, so that the sound stays one run of frames that
        // every player plays at its times. Without a silent frame the pause lies between the
        // frames' times.
        const std::vector<uint8_t>& silence = silentAudioFrame();
        for (int64_t n = (pos - line.next + frame / 2) / frame; n > 0 && !silence.empty(); --n) {
            if (writeMedium(1, silence.data(), static_cast<int32_t>(silence.size()), line.next, frame, rate, false,
                            timestampMs) < 0)
                break;
            line.next += frame;
        }
    }
    // Sooner than a pause, or even before the sound written so far ends (times that jitter or
    // go back): the frame follows that sound at once.
    if (line.started && pos - line.next <= gapLimit) pos = line.next;
    int64_t dur = frame;
    if (audioEndMs_ >= 0) {
        const int64_t end = samplesAt(audioEndMs_);
        if (pos + dur > end) dur = std::max<int64_t>(1, end - pos);
    }
    const int32_t ret = writeMedium(1, data, len, pos, dur, rate, logFrame, timestampMs);
    if (ret < 0) return ret;
    line.started = true;
    line.next = pos + dur;
    if (line.next > 0)
        timedAudioMs_ = std::max<uint64_t>(timedAudioMs_, static_cast<uint64_t>(line.next * 1000 / rate));
    return ret;
}

const std::vector<uint8_t>& OutputImp::silentAudioFrame() {
    if (silentFrameTried_ || audioCodec_ != AV_CODEC_ID_AAC) return silentFrame_;
    silentFrameTried_ = true;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* pcm = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = enc && pcm && pkt;
    if (ok) {
        enc->sample_rate = sampleRate_ > 0 ? sampleRate_ : 16000;
        av_channel_layout_default(&enc->ch_layout, channels_ ? channels_ : 1);
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->bit_rate = 32000;
        enc->time_base = AVRational{1, enc->sample_rate};
        ok = avcodec_open2(enc, codec, nullptr) >= 0 && enc->frame_size > 0;
    }
    if (ok) {
        pcm->nb_samples = enc->frame_size;
        pcm->format = enc->sample_fmt;
        pcm->sample_rate = enc->sample_rate;
        ok = av_channel_layout_copy(&pcm->ch_layout, &enc->ch_layout) >= 0 && av_frame_get_buffer(pcm, 0) >= 0;
    }
    // The first frames out carry the encoder's start; from the third on, silence codes alike.
    for (int i = 0; ok && i < 4; ++i) {
        av_samples_set_silence(pcm->data, 0, pcm->nb_samples, pcm->ch_layout.nb_channels, enc->sample_fmt);
        pcm->pts = int64_t(i) * enc->frame_size;
        ok = avcodec_send_frame(enc, pcm) >= 0;
        while (ok && avcodec_receive_packet(enc, pkt) >= 0) {
            silentFrame_.assign(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    if (!ok) silentFrame_.clear();
    if (silentFrame_.empty())
        KZM_LOG(LS_WARNING) << this << ": "
                            << "no silent audio frame could be made; pauses in the sound stay between its frames.";
    av_packet_free(&pkt);
    av_frame_free(&pcm);
    avcodec_free_context(&enc);
    return silentFrame_;
}

int32_t OutputImp::writeMedium(int kind, const uint8_t* data, int32_t len, int64_t pts, int64_t dur,
                               int64_t unitsPerSecond, bool logFrame, uint64_t inputTs) {
    AVStream* st = kind == 1 ? audioStream_ : videoStream_;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    const bool prepend = kind == 0 && isKeyFrame_ && prependParams_ && !sps_.empty() && !pps_.empty();
    const size_t size = static_cast<size_t>(len) + (prepend ? sps_.size() + pps_.size() : 0);
    int ret = av_new_packet(pkt, static_cast<int>(size));
    if (ret < 0) {
        av_packet_free(&pkt);
        return ret;
    }
    uint8_t* p = pkt->data;
    if (prepend) {
        std::memcpy(p, sps_.data(), sps_.size());
        p += sps_.size();
        std::memcpy(p, pps_.data(), pps_.size());
        p += pps_.size();
    }
    std::memcpy(p, data, static_cast<size_t>(len));
    pkt->stream_index = st->index;
    pkt->pos = -1;
    // The flag of the latest video frame, on audio packets too; libavformat marks every frame
    // of an audio codec key whatever it is given.
    if (isKeyFrame_) pkt->flags |= AV_PKT_FLAG_KEY;
    setPacketTimesIn(pkt, st, pts, dur, unitsPerSecond);
    const int64_t ptsMs = pts * 1000 / unitsPerSecond, durMs = dur * 1000 / unitsPerSecond;
    if (!ptsWarned_ && (pkt->pts > 1000000000 || pkt->pts < -1000000000)) {
        ptsWarned_ = true;
        KZM_LOG(LS_WARNING) << this << ": "
                            << "pts invalid! d:" << durMs << " ts:" << ptsMs << " limit pts:" << 1000000000
                            << " " << static_cast<const void*>(pkt);
    }
    if (logFrame)
        KZM_LOG(LS_INFO) << this << ": "
                         << "OutputImp::i_pusha_frame"
                         << ": "
                         << "write_frame, " << (kind == 1 ? "a" : "v") << ": " << packetText(pkt) << " "
                         << sync_.toString() << ",ats = " << inputTs << ",ts = " << ptsMs
                         << ",duration = " << durMs;
    if (kind == 1 && audioBsf_) {
        ret = av_bsf_send_packet(audioBsf_, pkt);
        if (ret < 0)
            KZM_LOG(LS_ERROR) << this << ": "
                              << "write_frame, bsf send failed. " << errText(ret);
        while (ret >= 0) {
            const int r = av_bsf_receive_packet(audioBsf_, pkt);
            // A frame the filter refuses (no ADTS frame) is not written: the push failed.
            if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ret = r;
            if (r < 0) break;
            pkt->stream_index = st->index;
            ret = write_frame(pkt);
        }
        av_packet_free(&pkt);
        return ret;
    }
    ret = write_frame(pkt);
    av_packet_free(&pkt);
    return ret;
}

int32_t OutputImp::write_frame(AVPacket* pkt) {
    // The muxer takes the packet's fields, so they are kept for the failure's line; the text
    // itself is built only when a line is written (a conversion writes thousands of packets).
    const AVPacket before = *pkt;
    NetworkStep step(*this);
    const int ret = av_interleaved_write_frame(ctx_, pkt);
    if (ret >= 0) ++framesWritten_;
    // A frame the muxer refuses is that frame's fault; a failed write of the file is the file's,
    // and so is one that ended with the network (a muxer with connections of its own has no
    // file buffer to tell).
    if (ret < 0 && writeError_ == 0 && ctx_->pb && ctx_->pb->error < 0) writeError_ = ctx_->pb->error;
    if (ret < 0 && writeError_ == 0 && networkEnd_.load() != kNetworkLive) writeError_ = ret;
    if (ret < 0)
        KZM_LOG(LS_WARNING) << this << ": "
                            << "write_frame, failed. " << packetText(&before) << " " << errText(ret);
    av_packet_unref(pkt);
    return ret;
}

void OutputImp::flushPendingAudio() {
    if (audioMediaTimes_ && videoStream_ && !videoStarted_ && !soundAlone_) return;  // no shared origin yet
    while (!pendingAudio_.empty()) {
        const PendingAudio a = std::move(pendingAudio_.front());
        pendingAudio_.pop_front();
        const int32_t n = static_cast<int32_t>(a.data.size());
        if (audioMediaTimes_)
            writeTimedAudio(a.data.data(), n, a.ptsMs, false);
        else
            writeMedium(1, a.data.data(), n, static_cast<int64_t>(a.ptsMs), static_cast<int64_t>(a.durMs), 1000,
                        false, a.ptsMs);
    }
    pendingAudioBytes_ = 0;
}

int32_t OutputImp::stop() {
    if (!ctx_) return 0;
    if (!headerWritten_ && !headerFailed_ && !pendingAudio_.empty()) {
        // Video never reached a key frame: the recording is audio only. Write it as such
        // rather than leave an empty file behind.
        KZM_LOG(LS_WARNING) << this << ": "
                            << "stop, no video key frame came; writing " << pendingAudio_.size()
                            << " audio frames without video";
        auto pending = std::move(pendingAudio_);
        pendingAudio_.clear();
        release();
        try {
            if (openContext(false) == 0) {
                pendingAudio_ = std::move(pending);
                writeHeader();
            }
        } catch (const std::exception& e) {
            KZM_LOG(LS_ERROR) << this << ": "
                              << "stop, " << e.what();
            release();
        }
        if (!ctx_) return writeError_;
    }
    if (headerWritten_) {
        if (!pendingAudio_.empty()) {
            // No video frame ever came: the sound alone starts the time line.
            soundAlone_ = true;
            flushPendingAudio();
        }
        NetworkStep step(*this);
        const int ret = av_write_trailer(ctx_);
        if (ret < 0)
            KZM_LOG(LS_ERROR) << this << ": "
                              << "stop, av_write_trailer failed. " << errText(ret);
        if (ret < 0 && writeError_ == 0) writeError_ = ret;
    }
    // What the file's buffer still holds is written here, not silently at its close.
    if (ctx_->pb && !(ctx_->oformat->flags & AVFMT_NOFILE)) {
        NetworkStep step(*this);
        avio_flush(ctx_->pb);
        if (ctx_->pb->error < 0 && writeError_ == 0) writeError_ = ctx_->pb->error;
    }
    if (url_ && muxer_ == "flv" && writeError_ == 0 && ctx_->pb) awaitServer();
    if (!url_) {
        // A container without a single frame is no output either: no player shows anything.
        const bool whole = headerWritten_ && writeError_ == 0 && framesWritten_.load() > 0;
        if (ctx_->pb && !(ctx_->oformat->flags & AVFMT_NOFILE)) {
            const int closed = avio_closep(&ctx_->pb);
            if (closed < 0 && writeError_ == 0) writeError_ = closed;
        }
        finishWorkFile(whole && writeError_ == 0);
    }
    if (writeError_ != 0)
        KZM_LOG(LS_ERROR) << this << ": "
                          << "stop, the file is incomplete: " << errText(writeError_);
    KZM_LOG(LS_INFO) << this << ": "
                     << "stop, duration:" << duration() << " a:" << sync_.audioMs()
                     << " v:" << sync_.videoMs() << " data a:" << vexo::byteSizeToString(audioBytes_)
                     << " v:" << vexo::byteSizeToString(videoBytes_) << " fram a:" << sync_.audio().frameCount
                     << " v:" << sync_.video().frameCount << " drop v:" << droppedVideoFrames_;
    release();
    return writeError_;
}

void OutputImp::awaitServer() {
    // A write ends once the connection holds the bytes, and the server's system takes them into
    // its buffers whether or not the server reads them: only the server can tell that it took
    // the stream. Closing libavformat's connection ends the stream (FCUnpublish, deleteStream);
    // a copy of the socket keeps the connection open for the server's answer. The server reads
    // in order, so its answer (or its orderly close once every byte was acknowledged: a system
    // resets a connection closed with bytes unread) comes only after it read the whole stream.
    const int fd = rtmpSocket(ctx_->pb);
    const int keep = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (keep < 0) {
        KZM_LOG(LS_WARNING) << this << ": "
                            << "stop, the stream's connection is not known; whether the server took its end "
                               "is not checked.";
        return;
    }
    NetworkStep step(*this);
    const int closed = avio_closep(&ctx_->pb);
    const char* how = nullptr;
    if (closed < 0) {
        writeError_ = closed;
        how = "the end could not be sent";
    }
    if (!how)
        KZM_LOG(LS_INFO) << this << ": "
                         << "stop, the stream's end is sent; waiting for the server's answer.";
    std::string seen;
    while (!how) {
        if (networkGivenUp(this)) {
            writeError_ = AVERROR(ETIMEDOUT);
            how = "no answer";
            break;
        }
        pollfd p{keep, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(keep, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) {
            writeError_ = AVERROR(ECONNRESET);
            how = "the connection broke";
        } else if (n == 0) {
            int queued;
            while ((queued = unacknowledgedBytes(keep)) > 0 && !networkGivenUp(this)) ::poll(nullptr, 0, 10);
            if (queued != 0) writeError_ = queued < 0 ? AVERROR(ECONNRESET) : AVERROR(ETIMEDOUT);
            how = queued == 0 ? "closed the connection after reading everything"
                              : "closed the connection with bytes unread";
        } else {
            seen.append(buf, static_cast<size_t>(n));
            for (const std::string& answer : kUnpublishAnswers)
                if (seen.find(answer) != std::string::npos) how = "answered the unpublish";
            // An answer cut between two reads is still found.
            if (seen.size() > 1024) seen.erase(0, seen.size() - 64);
        }
    }
    ::close(keep);
    if (writeError_ == 0) {
        KZM_LOG(LS_INFO) << this << ": "
                         << "stop, the server took the end of the stream: " << how;
        return;
    }
    KZM_LOG(LS_ERROR) << this << ": "
                      << "stop, the server did not take the end of the stream: " << how
                      << " name:" << vexo::logSafeName(name_);
}

void OutputImp::release() {
    if (audioBsf_) av_bsf_free(&audioBsf_);
    videoStream_ = audioStream_ = nullptr;
    sps_.clear();
    pps_.clear();
    headerWritten_ = prependParams_ = isKeyFrame_ = paramsChanged_ = videoStarted_ = false;
    videoShiftMs_ = 0;
    timedAudioMs_ = 0;
    timedLine_ = TimedLine();
    soundAlone_ = false;
    lastVideoStepMs_ = 0;
    pendingAudio_.clear();
    pendingAudioBytes_ = 0;
    if (ctx_) {
        // Closing a connection says goodbye to the peer, and a muxer with connections of its
        // own closes them here.
        NetworkStep step(*this);
        if (ctx_->pb && !(ctx_->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx_->pb);
        avformat_free_context(ctx_);
        ctx_ = nullptr;
    }
    // A file not stopped whole (a failed start, a destroy while running) is no output.
    finishWorkFile(false);
    sync_.reset();
}

int32_t OutputImp::finishWorkFile(bool whole) {
    if (!writing_) return writeError_;
    writing_ = false;
    if (whole && holdFinished_) {
        held_ = true;
        return writeError_;
    }
    if (!whole) {
        work_.discard();
        return writeError_;
    }
    const int named = work_.commit();
    if (named == 0) return writeError_;
    writeError_ = named == vexo::kResultOutputBusy ? AVERROR(EBUSY) : named;
    KZM_LOG(LS_ERROR) << this << ": "
                      << "stop, the file could not take its name. " << errText(writeError_)
                      << " name:" << vexo::logSafeName(name_);
    return writeError_;
}

int32_t OutputImp::commit() {
    if (!held_) return 0;
    held_ = false;
    const int named = work_.commit();
    if (named == 0) return 0;
    KZM_LOG(LS_ERROR) << this << ": "
                      << "commit, the file could not take its name. "
                      << (named == vexo::kResultOutputBusy ? std::string("another conversion wrote it")
                                                           : errText(named))
                      << " name:" << vexo::logSafeName(name_);
    return named;
}

void OutputImp::discard() {
    if (!held_) return;
    held_ = false;
    KZM_LOG(LS_INFO) << this << ": "
                     << "discard, the finished file is not kept. name:" << vexo::logSafeName(name_);
    work_.discard();
}

}  // namespace ostrel
