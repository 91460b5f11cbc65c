#pragma once
// Converts a recording to an MP4 through the library's C entry points, as the client's
// programs do, polling until the conversion ends.
#include <chrono>
#include <string>
#include <thread>

#include "kpx_player_api.h"

namespace mixtest {

// False when the conversion could not start or did not end within `limit`: only a guard
// against one that never ends, so the caller chooses it for the busiest machine it runs on.
inline bool convertWithPlayerApi(const std::string& kpx, const std::string& mp4, std::chrono::seconds limit) {
  IKpx2Player* h = kpx_player_create(kpx.c_str(), false);
  if (!h) return false;
  bool ok = kpx_player_setOutputFile(&h, mp4.c_str(), false) && kpx_player_transfer(&h, nullptr, 100);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ok && kpx_player_isTransferring(&h)) {
    if (std::chrono::steady_clock::now() > until) ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kpx_player_destroy(&h);
  return ok;
}

}  // namespace mixtest
