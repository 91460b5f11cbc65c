#pragma once
// A session over a connection made elsewhere (a socket pair whose other end plays the server,
// in the tests and the fuzz target): the handshake then runs over fd instead of connecting
// first, and the session closes fd when it is destroyed. Null when the URL is not one that
// srs_rtmp_create takes.
#include "srs_rtmp.h"

namespace srsrtmp {

srs_rtmp_t createSessionOnSocket(const char* url, int fd);

}  // namespace srsrtmp
