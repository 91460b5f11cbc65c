/*
 * Turns "key=value" parts into a launch map, taken either from the command line or from a message
 * whose parts are joined by '&'. Both parsers pass each part to takePair(), which logs it, with
 * the values of secret keys reduced to their length, and stores it. When a key comes twice, the
 * later value wins.
 */
#include "LaunchParams.h"

#include "LogLine.h"

#include <QTextCodec>

namespace {

bool isSecretKey(const QString& key)
{
    // Lower case first, so "Pwd" and "sessionId" match as well.
    const QString k = key.toLower();
    return k == QLatin1String("pwd") || k == QLatin1String("password") || k == QLatin1String("sessionid") ||
           k.contains(QLatin1String("token"));
}

// One "key=value" part; false when it does not split into exactly two parts.
bool takePair(const QString& part, int index, LaunchMap& map)
{
    const QStringList kv = part.split(QLatin1Char('='), Qt::KeepEmptyParts);
    // "a=" passes with an empty value, since empty parts are kept; "a" and "a=b=c" are skipped
    // without a log line.
    if (kv.size() != 2)
        return false;
    const QString shown = isSecretKey(kv[0]) ? kv[0] + QLatin1Char('=') + launchValueForLog(kv[0], kv[1]) : part;
    LOG_LINE_FN << "args" << index << ":" << shown << "key:" << kv[0] << "value:" << launchValueForLog(kv[0], kv[1]);
    map[kv[0]] = kv[1];
    return true;
}

}  // namespace

QString launchValueForLog(const QString& key, const QString& value)
{
    if (isSecretKey(key))
        return QStringLiteral("<%1 chars>").arg(value.size());
    return value;
}

LaunchMap parseLaunchArguments(const QStringList& arguments)
{
    LaunchMap map;
    // Item 0 is the program's own name.
    for (int i = 1; i < arguments.size(); ++i)
        takePair(arguments[i], i, map);
    return map;
}

LaunchMap parseLaunchMessage(const QByteArray& text)
{
    // Launchers write the local 8-bit code page, which is UTF-8 here.
    const QString decoded = QTextCodec::codecForLocale()->toUnicode(text);
    LaunchMap map;
    const QStringList parts = decoded.split(QLatin1Char('&'), Qt::KeepEmptyParts);
    for (int i = 0; i < parts.size(); ++i)
        takePair(parts[i], i, map);
    return map;
}
