/*
 * Sorts source names by plain, case-sensitive text matching and derives from that the protocol
 * list and the log form. isRemoteName is the base test: the non-regular-file check and the
 * whitelist ask it first. Live and remote are separate questions, so a name like "rtsp_clip"
 * counts as a live stream yet as a local name. Nothing is kept between calls, so they may come in
 * any order.
 */
#include "source_address.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "comm/comm_utils.h"

namespace {

const char* const kLivePrefixes[] = {"rtsp", "rtmp", "rtp", "sdp", "udp"};
constexpr char kNetworkProtocols[] = "http,https,tls,tcp,udp,rtp,srtp,rtsp,rtsps,rtmp,rtmps,rtmpt,rtmpts,crypto,httpproxy";
constexpr char kFileProtocol[] = "file";
constexpr char kSdpProtocols[] = "file,udp,rtp,srtp,crypto";

// compare() clamps the length to what text has, so a text shorter than prefix is simply unequal
// and needs no size check.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

bool endsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

bool isStreamUrl(const char* name) {
  if (!name) return false;
  const std::string text(name);
  for (const char* prefix : kLivePrefixes)
    if (startsWith(text, prefix)) return true;
  return startsWith(text, "http") && endsWith(text, ".m3u8");
}

bool streamHasNoEnd(const std::string& name) { return isStreamUrl(name.c_str()) && !startsWith(name, "http"); }

bool isRemoteName(const std::string& name) {
  const size_t scheme_end = name.find("://");
  return scheme_end != std::string::npos && scheme_end > 0 && name.compare(0, scheme_end, "file") != 0;
}

bool isLocalNonRegularFile(const std::string& name) {
  if (name.empty() || isRemoteName(name)) return false;
  std::string path = name;
  if (startsWith(path, "file://"))
    path.erase(0, 7);
  else if (startsWith(path, "file:"))
    path.erase(0, 5);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;  // FFmpeg reports what is missing
  return !S_ISREG(st.st_mode);
}

const char* protocolWhitelist(const std::string& name) {
  if (isRemoteName(name)) return kNetworkProtocols;
  // A session description names the network streams it describes.
  if (endsWith(name, ".sdp") || startsWith(name, "sdp")) return kSdpProtocols;
  return kFileProtocol;
}

std::string redactAddress(const std::string& name) {
  // Network addresses are written as every media library writes them: user part, stream key
  // and query hidden.
  return vexo::logSafeName(name);
}

std::string redactAddressesIn(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string::npos) break;
    size_t word_start = scheme_end;
    while (word_start > pos && !std::isspace(static_cast<unsigned char>(text[word_start - 1]))) --word_start;
    size_t word_end = scheme_end + 3;
    while (word_end < text.size() && !std::isspace(static_cast<unsigned char>(text[word_end]))) ++word_end;
    out += text.substr(pos, word_start - pos) + redactAddress(text.substr(word_start, word_end - word_start));
    pos = word_end;
  }
  return out + text.substr(pos);
}
