#pragma once
// What the library offers beside the publishing interface.
#include "srs_rtmp.h"

namespace srsrtmp {

// A session over a connection made elsewhere (a socket pair whose other end plays the server,
// in the tests and the fuzz target): the handshake then runs over fd instead of connecting
// first, and the session closes fd when it is destroyed. Null when the URL is not one that
// srs_rtmp_create takes.
srs_rtmp_t createSessionOnSocket(const char* url, int fd);

// The end of a stream: sends the picture still held, then waits at most timeoutMs until the
// server has acknowledged every byte handed to the connection. 0 when it has; SRS_ERR_IO when
// bytes were still unacknowledged at the limit (their count in *unsent) or the connection
// broke; SRS_ERR_STATE without a connection. The session stays open; destroy closes it.
int finishSession(srs_rtmp_t rtmp, int timeoutMs, int* unsent = nullptr);

}  // namespace srsrtmp
