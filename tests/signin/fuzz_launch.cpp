// The launch road's parsers on arbitrary bytes: a launch-socket connection's reads as the server
// frames them, the command line's arguments, and a meeting link as the link launcher takes it
// apart and hands it on. The first byte picks the road. Whatever a link holds, the client may only
// receive the keys a link may set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <os/LaunchPipe.h>

#include "LaunchParams.h"
#include "LinkLauncher.h"
#include "fuzz_roads.h"

namespace {

// A pair never carries its separators: they would have split it (the arguments are not split
// at "&").
void checkParams(const LaunchMap& map, bool splitAtAmpersand)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.key().contains(QLatin1Char('=')) || it.value().contains(QLatin1Char('=')) ||
            (splitAtAmpersand && (it.key().contains(QLatin1Char('&')) || it.value().contains(QLatin1Char('&')))))
            std::abort();
        launchValueForLog(it.key(), it.value());
    }
}

// The server's reads: each piece of the connection is as long as a leading byte says.
void pipeRoad(const QByteArray& in)
{
    QByteArray received;
    osplat::LaunchReading reading;
    int at = 0;
    while (at < in.size() && reading.state == osplat::LaunchReading::More) {
        const int n = qMin(in.size() - at - 1, 1 + static_cast<uint8_t>(in[at]) * 2);
        received += in.mid(at + 1, qMax(0, n));
        at += 1 + qMax(0, n);
        reading = osplat::readLaunchMessage(received, false);
    }
    if (reading.state == osplat::LaunchReading::More)
        reading = osplat::readLaunchMessage(received, true);
    if (reading.state != osplat::LaunchReading::Message)
        return;
    if (reading.text.size() > osplat::kLaunchMessageSize || reading.text.contains('\0'))
        std::abort();
    checkParams(parseLaunchMessage(reading.text), true);
}

void argumentsRoad(const QByteArray& in)
{
    QStringList arguments{QStringLiteral("talvane")};
    for (const QByteArray& part : in.split('\0'))
        arguments << QString::fromUtf8(part);
    checkParams(parseLaunchArguments(arguments), false);
}

// A link through the launcher to the running client, over the socket's block.
void linkRoad(const QByteArray& in)
{
    static const QSet<QString> linkKeys = {QStringLiteral("id"),          QStringLiteral("sessionId"),
                                           QStringLiteral("isOpenVideo"), QStringLiteral("isOpenAudio"),
                                           QStringLiteral("pwd"),         QStringLiteral("name")};
    const druvel::Pairs pairs = druvel::linkPairs(druvel::linkText(QString::fromLocal8Bit(in)));
    druvel::printable(pairs);
    const QByteArray block = osplat::launchMessageBlock(druvel::joinPairs(pairs).toLocal8Bit());
    const osplat::LaunchReading reading = osplat::readLaunchMessage(block, false);
    if (reading.state != osplat::LaunchReading::Message)
        std::abort();
    const LaunchMap map = parseLaunchMessage(reading.text);
    checkParams(map, true);
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!linkKeys.contains(it.key()))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzroads::runRoad(data, size, 64 * 1024, {pipeRoad, argumentsRoad, linkRoad});
}
