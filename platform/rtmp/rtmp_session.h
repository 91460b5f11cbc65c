#pragma once
// What the library offers beside the publishing interface.
#include <atomic>
#include <cstdint>
#include <string>

#include "srs_rtmp.h"

namespace srsrtmp {

// A session over a connection made elsewhere (a socket pair whose other end plays the server,
// in the tests and the fuzz target): the handshake then runs over fd instead of connecting
// first, and the session closes fd when it is destroyed. Null when the URL is not one that
// srs_rtmp_create takes.
srs_rtmp_t createSessionOnSocket(const char* url, int fd);

// The end of a published stream: sends the picture still held, ends the stream (FCUnpublish,
// deleteStream) and waits at most timeoutMs for the server to show that it read the whole
// stream: it answers the unpublish, acknowledges every byte (the window is set to one byte),
// or closes the connection in order after reading everything. 0 when it did; SRS_ERR_IO when
// nothing of the kind came in time (a server that stopped reading, one that neither answers
// nor acknowledges), the connection broke or *cancelled was set (checked every 50 ms);
// SRS_ERR_STATE without a published stream. *how tells what the server did, for the log. The
// session stays open; destroy closes it.
int finishSession(srs_rtmp_t rtmp, int timeoutMs, std::string* how = nullptr,
                  const std::atomic<bool>* cancelled = nullptr);

// From now on every wait of the session (the TCP connect, the handshake, the answers awaited,
// each send) ends at once, failing, when *cancel is set (checked every 50 ms); a finishSession
// given no cancel of its own uses it too. *cancel must outlive the session; null takes it away.
void setCancel(srs_rtmp_t rtmp, const std::atomic<bool>* cancel);

// Bytes of the published stream that the server's system has acknowledged: they reached its
// side, whether or not its program read them. 0 without a published stream or once the
// connection is no longer established (the server closed its side, or it broke).
uint64_t mediaBytesAcknowledged(srs_rtmp_t rtmp);

}  // namespace srsrtmp
