#pragma once
// What the player reads from a source's name: whether it is a live stream, which protocols
// FFmpeg may use to open it, and the form in which it may be written to a log.

#include <string>

// A live source: the name begins with "rtsp", "rtmp", "rtp", "sdp" or "udp", or begins with
// "http" and ends with ".m3u8". Every other name, plain HTTP downloads included, is a file.
bool isStreamUrl(const char* name);

// Whether the name is a network address: "scheme://" with a scheme other than "file".
bool isRemoteName(const std::string& name);

// The protocols FFmpeg may open for a source: network protocols only for a network address
// (never "file", "pipe", "concat" or "subfile", so that a playlist cannot reach local files);
// for a local session description (".sdp") the file and the RTP/UDP streams it describes;
// "file" alone for any other local name.
const char* protocolWhitelist(const std::string& name);

// The name with any user and password of its address replaced by "***", for logs.
std::string redactAddress(const std::string& name);

// A text (such as one of FFmpeg's log lines) with the user and password of every address in
// it replaced by "***".
std::string redactAddressesIn(const std::string& text);
