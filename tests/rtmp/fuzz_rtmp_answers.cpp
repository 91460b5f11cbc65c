// The RTMP client on arbitrary server answers: the bytes after the first one are all that the
// "server" (the other end of a socket pair) says before it stops sending, and the client goes
// through the handshake, the application's connect and the publish over them: chunk stream,
// protocol-control messages and AMF0 commands. A first byte of 0 gives the rest to the URL
// parser instead.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtmp_session.h"
#include "rtmp_url.h"
#include "srs_rtmp.h"

namespace {

void urlRoad(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    srsrtmp::RtmpUrl parsed;
    if (!srsrtmp::parseRtmpUrl(url, &parsed))
        return;
    if (parsed.host.empty() || parsed.app.empty() || parsed.port < 1 || parsed.port > 65535 ||
        parsed.tcUrl.find(parsed.app) == std::string::npos)
        std::abort();
    if (url.find('\0') == std::string::npos) srs_rtmp_destroy(srs_rtmp_create(url.c_str()));
}

void serverRoad(const uint8_t* data, size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // The answers fit in the socket's buffer (inputs are capped far below it), so this write
    // does not wait for the client.
    size_t at = 0;
    while (at < size) {
        const ssize_t n = ::send(fds[1], data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        at += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    srs_rtmp_t rtmp = srsrtmp::createSessionOnSocket("rtmp://127.0.0.1/live/room?vhost=v", fds[0]);
    if (!rtmp)
        std::abort();
    srs_rtmp_set_timeout(rtmp, 2000, 2000);
    if (srs_rtmp_handshake(rtmp) == 0 && srs_rtmp_connect_app(rtmp) == 0 && srs_rtmp_publish_stream(rtmp) == 0) {
        // A published stream sends; what it writes must not depend on anything read.
        uint8_t frame[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x8C, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                           0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
        srs_h264_write_raw_frames(rtmp, reinterpret_cast<char*>(frame), sizeof frame, 0, 0);
    }
    srs_rtmp_destroy(rtmp);
    ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    if (data[0] == 0)
        urlRoad(data + 1, size - 1);
    else
        serverRoad(data + 1, size - 1);
    return 0;
}
