#pragma once
// The converter program's command line: key and value pairs, and the list of recordings that the
// meeting client joins with "&".
#include <QMap>
#include <QString>
#include <QStringList>

namespace kelpin {

// Every argument after the program name of the form key=value becomes a pair. The value is
// everything after the first "=", so a path that itself holds "=" stays whole; an argument
// without "=" or with an empty key is ignored.
QMap<QString, QString> parseArguments(const QStringList& arguments);

// "true" in any letter case.
bool isTrue(const QString& value);

// Splits the "&"-joined recording list. A file name may itself hold "&", so pieces are joined
// again where only the joined text names an existing file: at each position the longest run of
// pieces that names an existing file is one entry. Where none does, an absolute path takes the
// pieces after it up to the next empty or absolute one (a missing file fails under its whole
// name); any other piece stays an entry of its own. Empty entries are kept.
QStringList splitRecordingList(const QString& list);

}  // namespace kelpin
