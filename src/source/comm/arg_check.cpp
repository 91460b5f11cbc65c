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

int InputValueRange(float value, float min, float max) {
  if (min <= value && value <= max) return kResultOk;
  KZM_LOG_FUNC(LS_WARNING, "vexo::InputValueRange")
      << "invalid params: val=" << value << " valid in[" << min << "," << max << "]";
  return kResultInvalidParam;
}

int InputVideoRect(int x, int y, int w, int h) {
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(w, 8, 4096));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(h, 8, 4096));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(x, 0, 4096));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(y, 0, 4096));
  return kResultOk;
}

int InputVideoRect(float x, float y, float w, float h) {
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(w, 0.03f, 1.0f));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(h, 0.03f, 1.0f));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(x, 0.0f, 1.0f));
  KZM_RETURN_IF_FAILED("vexo::InputVideoRect", InputValueRange(y, 0.0f, 1.0f));
  return kResultOk;
}

}  // namespace vexo
