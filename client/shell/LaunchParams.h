#pragma once
// Launch parameters: the key=value pairs a link hands to the client, from the command line or
// from the launch socket, gathered into one map (a later pair with the same key wins).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

typedef QMap<QString, QString> LaunchMap;

// Every argument after the program's own (index 0) that splits at "=" into exactly two parts.
LaunchMap parseLaunchArguments(const QStringList& arguments);
// The pairs of a launch message's text, joined by "&".
LaunchMap parseLaunchMessage(const QByteArray& text);

// A value as it may appear in the log: secrets (passwords, session ids, tokens) only by length.
QString launchValueForLog(const QString& key, const QString& value);
