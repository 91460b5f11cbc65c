#pragma once
// The link launcher's steps, apart from its main so that tests can check each.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace druvel {

// The number of characters of the link's scheme prefix, and of the one closing character.
constexpr int kPrefixLength = 14;
constexpr int kMaxLine = 255;

typedef QList<QPair<QString, QString>> Pairs;

// The last line of a file (without its line break), at most kMaxLine characters; empty when the
// file is missing.
QString lastLine(const QString& path);
// The client's file name: the last line of ProgramName.txt as it stands; empty when the file is
// missing.
QString clientName(const QString& programNameFile);
// The link's parameter text: its last line (as a line-wise read of the link would give it), at
// most kMaxLine characters of that, the prefix and the closing character cut off.
QString linkText(const QString& link);
// The pairs of a parameter text that a link may carry, in order. Keys outside the launch keys a
// link may set (and "uninstall", which only a second copy of the client sends) are dropped, as
// are parts that are not exactly key=value.
Pairs linkPairs(const QString& text);
QString joinPairs(const Pairs& pairs);
// The text as it may be printed: secrets only by length.
QString printable(const Pairs& pairs);
// Whether a process of this user runs the program of that file name (letter case ignored).
bool isProcessRunning(const QString& name);

}  // namespace druvel
