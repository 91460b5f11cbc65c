/*
 * Backs the static side of the output interface. Creation builds the one concrete output behind an
 * interface pointer, and destruction deletes it through that pointer, so callers need not know its
 * class. The logging calls hand their settings to the shared log after giving it FFmpeg's version,
 * and a process-wide callback brings FFmpeg's own messages into that log.
 */
#include "IOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include "outputImp.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"

IOutput::IOutput() {}
// The base holds no data, so copying transfers nothing and assignment leaves the target as it was.
IOutput::IOutput(const IOutput&) {}
IOutput& IOutput::operator=(const IOutput&) { return *this; }
IOutput::~IOutput() {}

IOutput* IOutput::create(const char* name) {
    if (name == nullptr || *name == '\0') {
        KZM_LOG(LS_ERROR) << "IOutput::create"
                          << ": "
                          << "invalid params. name is empty";
        return nullptr;
    }
    // With nothrow, lack of memory for the object gives null, which is returned without the log
    // line below.
    IOutput* out = new (std::nothrow) ostrel::OutputImp(name);
    if (out)
        KZM_LOG(LS_INFO) << "IOutput::create"
                         << ": "
                         << "newa obj:" << static_cast<const void*>(out)
                         << " name:" << vexo::logSafeName(name);
    return out;
}

void IOutput::destroy(IOutput* output) {
    if (!output) {
        KZM_LOG(LS_ERROR) << "IOutput::destroy"
                          << ": "
                          << "invalid inst null.";
        return;
    }
    // The name is read through a virtual call, so this line must come before the delete.
    KZM_LOG(LS_INFO) << "IOutput::destroy"
                     << ": "
                     << "dela obj:" << static_cast<const void*>(output)
                     << " name:" << vexo::logSafeName(output->name());
    delete output;
}

namespace {
void logFfmpegVersion() { vexo::setBannerExtra(std::string(" ffmpeg:") + av_version_info()); }
}  // namespace

int32_t IOutput::setLogParams(const std::string params, std::function<void(const std::string&)> sink) {
    logFfmpegVersion();
    const int32_t ret = vexo::setLogParamsSink(params, std::move(sink));
    return ret;
}

int32_t IOutput::setLogParams(const std::string params, const std::string fileName) {
    logFfmpegVersion();
    const int32_t ret = vexo::setLogParamsFile(params, fileName);
    return ret;
}

void IOutput::enableLogicLog(bool on) { vexo::enableLogicLog(on); }

namespace {
void ffmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_INFO) return;
    char line[2048];
    const int n = vsnprintf(line, sizeof(line), fmt, vl);
    // A message of 2048 bytes or more goes to stderr, cut to 2047; if formatting failed, the bare
    // format string goes there.
    if (n < 0 || n >= static_cast<int>(sizeof(line))) {
        std::fputs(n < 0 ? fmt : line, stderr);
        return;
    }
    if (n <= 1) return;
    // Drops short messages that are only spaces before their last character.
    if (n <= 5) {
        bool blanks = true;
        for (int i = 0; i < n - 1; ++i) blanks = blanks && line[i] == ' ';
        if (blanks) return;
    }
    line[n - 1] = '\0';  // the line break
    // FFmpeg's levels fall as severity rises: error is 16, warning 24, info 32.
    if (level < 17)
        KZM_LOG(LS_ERROR) << line;
    else if (level < 25)
        KZM_LOG(LS_WARNING) << line;
    else
        KZM_LOG(LS_INFO) << line;
}
}  // namespace

void IOutput::FfmpegLogInit() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(ffmpegLogCallback); });
}
