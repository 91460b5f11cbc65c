// The RTSP camera client's own handling of what a camera sends, beyond libavformat's reading of
// the protocol: a first byte of 0 gives the rest to the address check, any other the rest as a
// stream whose pictures and sound the client decodes and converts for its capturers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ovkengine/ovk_test_control.h"

// AddressSanitizer zeroes the shadow of a large block (FFmpeg's demuxer and decoder contexts run
// to megabytes) by mapping it anew: a system call, a flush of every processor's address cache
// and a page fault for each page touched after. Filled in place (up to 32 MB of shadow), the
// target takes a tenth to a third less processor time over a fixed run of inputs, the more the
// busier the machine. What is checked stays the same; ASAN_OPTIONS given to a run still win.
extern "C" const char* __asan_default_options() { return "clear_shadow_mmap_threshold=33554432"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  if (data[0] == 0) {
    const std::string address(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!vexo::ovk::test::rtspAddressValid(address)) return 0;
    if ((address.rfind("rtsp://", 0) != 0 && address.rfind("rtsps://", 0) != 0) || address.size() > 2048) std::abort();
    for (char c : address)
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) std::abort();
    return 0;
  }
  vexo::ovk::test::decodeRtspStream(data + 1, size - 1);
  return 0;
}
