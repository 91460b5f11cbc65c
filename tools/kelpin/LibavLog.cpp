#include "LibavLog.h"

#include "comm/comm_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

namespace kpx {
namespace {

vexo::LoggingSeverity severityOf(int level)
{
    if (level <= AV_LOG_ERROR)
        return vexo::LS_ERROR;
    if (level <= AV_LOG_WARNING)
        return vexo::LS_WARNING;
    return vexo::LS_INFO;
}

void toLibraryLog(void* avcl, int level, const char* fmt, va_list vl)
{
    if (level > AV_LOG_INFO)
        return;
    // libav writes a line in pieces (a hex dump a number at a time), each thread its own: the
    // pieces are gathered until the line break. The prefix goes before a line's first piece. A
    // piece cut off by the buffer, and with it its line break, ends its line all the same, so
    // that the next message does not run on from it.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    const int length = av_log_format_line2(avcl, level, fmt, vl, piece, sizeof piece, &printPrefix);
    pending += piece;
    const bool cut = length >= static_cast<int>(sizeof piece);
    if (!cut && (pending.empty() || pending.back() != '\n'))
        return;
    if (!pending.empty() && pending.back() == '\n')
        pending.pop_back();
    if (pending.find_first_not_of(' ') != std::string::npos)
        KZM_LOG_V(severityOf(level)) << pending;
    pending.clear();
}

}  // namespace

void sendLibavMessagesToLibraryLog()
{
    av_log_set_callback(toLibraryLog);
}

}  // namespace kpx
