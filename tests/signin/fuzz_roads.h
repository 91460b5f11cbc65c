#pragma once
// What the client's fuzzers share: Qt's messages are dropped (a parser's warnings are not
// findings), and the first byte of an input picks the road its other bytes take. Each fuzzer is a
// program of its own that includes this once: the libFuzzer set-up is defined here.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace fuzzroads {

using Road = void (*)(const QByteArray& in);

inline void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Runs the road the input's first byte picks (modulo their number) over its other bytes; an
// empty input, or one over maxSize bytes, takes none.
inline int runRoad(const uint8_t* data, size_t size, size_t maxSize, std::initializer_list<Road> roads)
{
    if (size < 1 || size > maxSize)
        return 0;
    const QByteArray in(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    roads.begin()[data[0] % roads.size()](in);
    return 0;
}

}  // namespace fuzzroads

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzzroads::dropMessage);
    return 0;
}
