#include "source_address.h"

#include <cctype>
#include <cstring>

namespace {

const char* const kLivePrefixes[] = {"rtsp", "rtmp", "rtp", "sdp", "udp"};
constexpr char kNetworkProtocols[] = "http,https,tls,tcp,udp,rtp,srtp,rtsp,rtsps,rtmp,rtmps,rtmpt,rtmpts,crypto,httpproxy";
constexpr char kFileProtocol[] = "file";
constexpr char kSdpProtocols[] = "file,udp,rtp,srtp,crypto";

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

bool isRemoteName(const std::string& name) {
  const size_t scheme_end = name.find("://");
  return scheme_end != std::string::npos && scheme_end > 0 && name.compare(0, scheme_end, "file") != 0;
}

const char* protocolWhitelist(const std::string& name) {
  if (isRemoteName(name)) return kNetworkProtocols;
  // A session description names the network streams it describes.
  if (endsWith(name, ".sdp") || startsWith(name, "sdp")) return kSdpProtocols;
  return kFileProtocol;
}

std::string redactAddress(const std::string& name) {
  const size_t scheme_end = name.find("://");
  if (scheme_end == std::string::npos) return name;
  const size_t host_start = scheme_end + 3;
  const size_t path_start = name.find('/', host_start);
  const size_t at = name.rfind('@', path_start == std::string::npos ? std::string::npos : path_start);
  if (at == std::string::npos || at < host_start) return name;
  return name.substr(0, host_start) + "***" + name.substr(at);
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
