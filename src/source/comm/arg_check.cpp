/*
 * Checks single arguments and answers kResultOk or kResultInvalidParam, with a warning for a
 * refused value. The rectangle checks run each number through the range checks by way of one
 * template.
 */
#include "comm/arg_check.h"

#include "comm/comm_log.h"
#include "comm/result_codes.h"

namespace vexo {

int InputStringArgValid(const std::string& str) {
  if (!str.empty()) return kResultOk;
  KZM_LOG_FUNC(LS_WARNING, "vexo::InputStringArgValid") << "invalid params: str1 is empty.";
  return kResultInvalidParam;
}

int InputPointArgValid(const void* ptr) {
  if (ptr) return kResultOk;
  KZM_LOG_FUNC(LS_WARNING, "vexo::InputPointArgValid") << "invalid params: ptr1 is null.";
  return kResultInvalidParam;
}

int InputValueRange(int value, int min, int max) {
  if (min <= value && value <= max) return kResultOk;
  KZM_LOG_FUNC(LS_WARNING, "vexo::InputValueRange")
      << "invalid params: val=" << value << " valid in[" << min << "," << max << "]";
  return kResultInvalidParam;
}

// A NaN fails both comparisons and is therefore refused.
int InputValueRange(float value, float min, float max) {
  if (min <= value && value <= max) return kResultOk;
  KZM_LOG_FUNC(LS_WARNING, "vexo::InputValueRange")
      << "invalid params: val=" << value << " valid in[" << min << "," << max << "]";
  return kResultInvalidParam;
}

namespace {

// Width, height, x, y in this order; the first refusal ends the test.
template <typename T>
int checkRect(T x, T y, T w, T h, T minSize, T maxSize, T maxPos) {
  // T selects the int or float range check. Each number is tested alone: x = 4096 together with w
  // = 4096 passes, so fitting inside the picture is left to the caller.
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(w, minSize, maxSize));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(h, minSize, maxSize));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(x, T(0), maxPos));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(y, T(0), maxPos));
  return kResultOk;
}

}  // namespace

int InputVideoRect(int x, int y, int w, int h) { return checkRect(x, y, w, h, 8, 4096, 4096); }

// The f suffixes are needed: T is deduced from every argument, and a double among them would not
// compile.
int InputVideoRect(float x, float y, float w, float h) { return checkRect(x, y, w, h, 0.03f, 1.0f, 1.0f); }

}  // namespace vexo
