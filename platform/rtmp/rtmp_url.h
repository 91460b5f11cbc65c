#pragma once
// The parts of an RTMP URL as the session uses them.
#include <string>

namespace srsrtmp {

struct RtmpUrl {
    std::string schema;  // "rtmp"
    std::string host;
    int port = 1935;
    std::string app;     // the first path segment
    std::string stream;  // the rest of the path with the query; may be empty
    std::string vhost;   // the query's "vhost" value, else the host
    std::string tcUrl;   // schema://host:port/app, without stream or query
};

// A user part before the host ("user:password@") is dropped from host, vhost and tcUrl.
// False when the URL is not rtmp://host[:port]/app[...] (any case for the schema), the host
// is empty or the port is not a number in 1..65535.
bool parseRtmpUrl(const std::string& url, RtmpUrl* out);

}  // namespace srsrtmp
