#include "RtmpPush.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "OvkAsyncResolver.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "rtc_base/time_utils.h"
#include "rtmp_session.h"
#include "rtmp_url.h"
#include "srs_rtmp.h"

struct RtmpPush::Shared {
    // The caller's thread, the lookup's and the connecting attempt's meet here.
    std::mutex lock;
    // guarded by lock:
    srs_rtmp_t rtmp = nullptr;
    bool connected = false;
    // When the present kit session was handed over (steady ms).
    int64_t sessionSince = 0;
    // Raised by every closed(); an attempt started before it throws its session away.
    uint64_t generation = 0;
    OvkAsyncResolver* pending = nullptr;
    // Set by interrupt(): every wait of the sessions made from now on, and of the present one,
    // ends at once. Outlives them all (they go before this object).
    std::atomic<bool> cancelled{false};
};

RtmpPush::RtmpPush() : shared_(std::make_shared<Shared>()) {}

RtmpPush::~RtmpPush() { closed(); }

bool RtmpPush::validUrl(const std::string& url) { return srsrtmp::parseRtmpUrl(url, nullptr); }

void RtmpPush::discovery_tc_url(const std::string& url, std::string& schema, std::string& host, std::string& port) {
    std::string rest = url;
    const size_t sep = url.find("://");
    if (sep != std::string::npos) {
        schema = url.substr(0, sep);
        rest = url.substr(sep + 3);
        KZM_LOG(LS_INFO) << "RtmpPush::discovery_tc_url" << ": " << " discovery schema= " << schema;
    }
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) host = rest.substr(0, slash);
    // A user part ("user:password@host") names no host: the host and port follow the '@', and
    // the credentials stay out of the resolver and the log.
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    if (slash != std::string::npos)
        KZM_LOG(LS_INFO) << "RtmpPush::discovery_tc_url"
                         << ": "
                         << " discovery host= " << host;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        KZM_LOG(LS_INFO) << "RtmpPush::discovery_tc_url"
                         << ": "
                         << "discovery host= " << host << " port = " << port;
    }
}

namespace {

constexpr int kStepTimeoutMs = 5000;
constexpr int64_t kServerTookAfterMs = 1000;

bool isDottedIpv4(const std::string& host) {
    in_addr a{};
    return std::count(host.begin(), host.end(), '.') == 3 && ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

}  // namespace

int RtmpPush::connect(const std::string& url) {
    std::string schema, host, port;
    discovery_tc_url(url, schema, host, port);
    if (isDottedIpv4(host)) {
        doconnect(url, host);
        return 0;
    }
    std::shared_ptr<Shared> shared = shared_;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> g(shared->lock);
        generation = shared->generation;
    }
    OvkAsyncResolver* job = new OvkAsyncResolver(
        host, [shared, url, generation](int error, const std::string& resolvedHost, const std::string& ip) {
            {
                std::lock_guard<std::mutex> g(shared->lock);
                if (shared->generation != generation) return;  // closed meanwhile
                shared->pending = nullptr;
            }
            KZM_LOG(LS_INFO) << static_cast<const void*>(shared.get()) << ": "
                             << "RtmpPush::connect"
                             << ": "
                             << "OvkAsyncResolver cb strRtmpUrl = " << vexo::logSafeName(url)
                             << " ip = " << ip;
            attempt(shared, url, ip, generation);
        });
    {
        std::lock_guard<std::mutex> g(shared->lock);
        shared->pending = job;
    }
    CommDnsResolve::GetResolveInstance()->Start(job);
    return 0;
}

int RtmpPush::doconnect(const std::string& url, const std::string& ip) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        generation = shared_->generation;
    }
    attempt(shared_, url, ip, generation);
    return 0;
}

void RtmpPush::attempt(const std::shared_ptr<Shared>& shared, const std::string& url, const std::string& ip,
                       uint64_t generation) {
    const void* self = shared.get();
    srs_rtmp_t rtmp = srs_rtmp_create(url.c_str());
    // Each step (handshake, connect, publish) and each send gets this long: the caller
    // waits for the attempt, and a server that holds it silent must not hold the caller.
    if (rtmp) srs_rtmp_set_timeout(rtmp, kStepTimeoutMs, kStepTimeoutMs);
    // An interrupt ends these steps, and the session's later sends, at once.
    if (rtmp) srsrtmp::setCancel(rtmp, &shared->cancelled);
    KZM_LOG(LS_INFO) << self << ": "
                     << "RtmpPush::doconnect"
                     << ": "
                     << "RtmpPush::connect alloc url = " << vexo::logSafeName(url) << " rtmp = " << rtmp
                     << " ip = " << ip << " iplength = " << ip.size();
    char hostIp[50] = {0};
    if (ip.size() < sizeof(hostIp)) std::memcpy(hostIp, ip.data(), ip.size());
    KZM_LOG(LS_INFO) << self << ": "
                     << "RtmpPush::doconnect"
                     << ": "
                     << "host_ip = " << hostIp << "host_ip length = " << std::strlen(hostIp);
    auto step = [&](int (*call)(srs_rtmp_t), const char* failed, const char* done) {
        if (!rtmp) return;
        if (call(rtmp) != 0) {
            KZM_LOG(LS_INFO) << self << ": "
                             << "RtmpPush::doconnect"
                             << ": " << failed << static_cast<const void*>(rtmp);
            srs_rtmp_destroy(rtmp);
            rtmp = nullptr;
        }
        KZM_LOG(LS_INFO) << self << ": "
                         << "RtmpPush::doconnect"
                         << ": " << done << static_cast<const void*>(rtmp);
    };
    step(srs_rtmp_handshake, "simple handshake failed. rtmp = ", "RtmpPush::connect simple handshake success rtmp = ");
    step(srs_rtmp_connect_app, "connect vhost/app failed. rtmp = ", "RtmpPush::connect connect vhost/app success rtmp = ");
    step(srs_rtmp_publish_stream, "RtmpPush::connect play stream failed. rtmp = ",
         "RtmpPush::connect play stream success rtmp = ");
    // Hand the session over in one piece; an attempt overtaken by closed() ends here.
    srs_rtmp_t old = nullptr;
    {
        std::lock_guard<std::mutex> g(shared->lock);
        if (shared->generation == generation) {
            old = shared->rtmp;
            shared->rtmp = rtmp;
            shared->connected = true;
            shared->sessionSince = rtc::TimeMillis();
            rtmp = nullptr;
        }
    }
    srs_rtmp_destroy(old);
    srs_rtmp_destroy(rtmp);
}

void RtmpPush::closed() {
    KZM_LOG_THIS(LS_INFO, "RtmpPush::closed") << "";
    srs_rtmp_t rtmp;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        ++shared_->generation;
        shared_->connected = false;
        if (shared_->pending) {
            shared_->pending->Cancel();
            shared_->pending = nullptr;
        }
        rtmp = shared_->rtmp;
        shared_->rtmp = nullptr;
    }
    srs_rtmp_destroy(rtmp);
    sps_.clear();
    pps_.clear();
}

int RtmpPush::finish() {
    // Only the owner's thread destroys a published session: it stays valid through the wait.
    srs_rtmp_t rtmp = session();
    std::string how;
    const int rc = rtmp ? srsrtmp::finishSession(rtmp, kStepTimeoutMs, &how, &shared_->cancelled) : 0;
    if (rc != 0)
        KZM_LOG_THIS(LS_ERROR, "RtmpPush::finish") << "the server did not take the end of the stream within "
                                                   << kStepTimeoutMs << " ms: " << how << " ret:" << rc;
    else if (rtmp)
        KZM_LOG_THIS(LS_INFO, "RtmpPush::finish") << "the server took the end of the stream: " << how;
    closed();
    return rc == 0 ? 0 : -1;
}

void RtmpPush::interrupt() { shared_->cancelled = true; }

bool RtmpPush::connected() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->connected;
}

bool RtmpPush::hasSession() const { return session() != nullptr; }

bool RtmpPush::serverTookMedia() const {
    srs_rtmp_t rtmp;
    int64_t since;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        rtmp = shared_->rtmp;
        since = shared_->sessionSince;
    }
    // What reached the server's side before the server closed the connection was acknowledged
    // too, and is reset along with it: the connection must also have lasted a while.
    return rtmp && rtc::TimeMillis() - since >= kServerTookAfterMs &&
           srsrtmp::mediaBytesAcknowledged(rtmp) > 0;
}

bool RtmpPush::resolving() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->pending != nullptr;
}

void* RtmpPush::session() const {
    // Only the owner's thread destroys a published session, so it stays valid after the
    // lock while the owner uses it.
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->rtmp;
}

bool RtmpPush::checkDts(uint64_t dts, bool audio) {
    // Until the first picture: no warning (a stream that starts at 0 has nothing before it).
    if (videoLogTime_ == 0) prevDts_ = dts > 0 ? dts - 1 : 0;
    bool ok = true;
    if (dts < prevDts_) {
        KZM_LOG_THIS(LS_WARNING, "RtmpPush::checkDts")
            << "RtmpPush: Non-monotonous DTS. pre:" << prevDts_ << " cur:" << dts << (audio ? " audio" : " video");
        ok = false;
    }
    prevDts_ = dts;
    return ok;
}

int RtmpPush::sendSpsAndPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen, uint64_t ts,
                            bool forceSend) {
    srs_rtmp_t rtmp = session();
    if (!rtmp) return -1;
    if (spsLen <= 0 || ppsLen <= 0 || !sps || !pps) return 0;
    const bool same = sps_.size() == static_cast<size_t>(spsLen) && pps_.size() == static_cast<size_t>(ppsLen) &&
                      std::memcmp(sps_.data(), sps, sps_.size()) == 0 &&
                      std::memcmp(pps_.data(), pps, pps_.size()) == 0;
    if (!forceSend && same) return 0;
    KZM_LOG_THIS(LS_INFO, "RtmpPush::sendSpsAndPps")
        << "m_spsLen=" << sps_.size() << " m_ppsLen=" << pps_.size() << " iSpsLen=" << spsLen
        << " iPpsLen=" << ppsLen << " forceSend=" << forceSend;
    sps_.assign(sps, sps + spsLen);
    pps_.assign(pps, pps + ppsLen);
    checkDts(ts, false);
    const uint32_t t = static_cast<uint32_t>(ts);
    std::vector<char> s(sps_.begin(), sps_.end()), p(pps_.begin(), pps_.end());
    if (srs_h264_write_raw_frames(rtmp, s.data(), spsLen, t, t) != 0) return -1;
    if (srs_h264_write_raw_frames(rtmp, p.data(), ppsLen, t, t) != 0) return -1;
    return 0;
}

int RtmpPush::sendH264Frame(const uint8_t* nal, int len, bool keyFrame, uint64_t ts) {
    srs_rtmp_t rtmp = session();
    if (!rtmp || !nal || len <= 3) return -1;
    checkDts(ts, false);
    if (videoLogTime_ == 0) {
        videoLogTime_ = ts;
    } else if (ts >= videoLogTime_ + 1000 || ts < videoLogTime_) {
        KZM_LOG_THIS(LS_VERBOSE, "RtmpPush::sendH264Frame") << "len=" << len << " bkey=" << keyFrame << " ts=" << ts;
        videoLogTime_ = ts;
    }
    char* unit = reinterpret_cast<char*>(const_cast<uint8_t*>(nal));
    if (!srs_h264_startswith_annexb(unit, len, nullptr)) {
        std::ostringstream bytes;
        bytes << "{";
        for (int i = 0; i < len; ++i) {
            char b[8];
            std::snprintf(b, sizeof(b), "0x%x", nal[i]);
            bytes << b << ",";
        }
        bytes << "}";
        KZM_LOG_THIS(LS_WARNING, "RtmpPush::sendH264Frame") << "not h264 frame" << " ts=" << ts << ",buffer:" << bytes.str();
        return -1;
    }
    const uint32_t t = static_cast<uint32_t>(ts);
    return srs_h264_write_raw_frames(rtmp, unit, len, t, t) == 0 ? 0 : -1;
}

int RtmpPush::sendAacFrame(const uint8_t* data, int len, uint64_t ts) {
    srs_rtmp_t rtmp = session();
    if (!rtmp || !data || len <= 0) return -1;
    checkDts(ts, true);
    return srs_audio_write_raw_frame(rtmp, soundFormat_, soundRate_, soundSize_, soundType_,
                                     reinterpret_cast<char*>(const_cast<uint8_t*>(data)), len,
                                     static_cast<uint32_t>(ts)) == 0
               ? 0
               : -1;
}
