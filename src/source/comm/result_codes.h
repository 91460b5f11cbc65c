#pragma once
// Result codes of the media libraries' operations (0 is success).

namespace vexo {

enum ResultCode : int {
  kResultOk = 0,
  kResultOpenFailed = 1001,       // open, set-up or creation failed, or not supported
  kResultInvalidStatus = 1002,    // not opened, stream closed
  kResultAlreadySet = 1003,
  kResultFormatUnsupported = 1004,
  kResultCodecInitFailed = 1006,
  kResultNoCapacity = 1007,       // no capacity or allocation failed
  kResultInvalidParam = 1008,     // invalid parameter, unknown id or buffer too small
  kResultNoData = 1009,           // no data yet, or not allowed in the current state
  kResultMediaIdKnown = 1012,
  kResultBadStream = 1015,        // bad stream, setting locked or not ready
  kResultEndOfFile = 1021,
  kResultOutputBusy = 1022,      // an output file is being written by another conversion
};

}  // namespace vexo
