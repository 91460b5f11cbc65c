#pragma once
// The audio coding module's description of one codec (same field order as the libraries'
// shared audio codec record, so the two convert field by field).
namespace webrtc {

struct CodecInst {
  int pltype;
  char plname[32];
  int plfreq;
  int pacsize;
  int channels;
  int rate;
};

}  // namespace webrtc
