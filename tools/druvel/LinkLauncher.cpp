/*
 * Turns a launch link into a filtered list of pairs and finds out through /proc whether a program
 * is running. A link goes through linkText, which cuts out its parameters, then linkPairs;
 * joinPairs rebuilds a text from the result, and printable does the same with secrets masked. File
 * text and link text share lastLineOf and the kMaxLine cap.
 */
#include "LinkLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace druvel {

namespace {

// The last line of a text read line by line: a final line break does not make an empty last line.
QString lastLineOf(QTextStream& in)
{
    QString last;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty() || !in.atEnd())
            last = line;
    }
    return last;
}

}  // namespace

QString lastLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return lastLineOf(in).left(kMaxLine);
}

QString clientName(const QString& programNameFile)
{
    return lastLine(programNameFile);
}

QString linkText(const QString& link)
{
    QString whole = link;
    QTextStream in(&whole, QIODevice::ReadOnly);
    QString text = lastLineOf(in).left(kMaxLine);
    // The cap comes before the cuts, so at most 255 - 14 - 1 = 240 characters remain. A
    // 20-character line leaves 5; one of 14 or fewer gives an empty text.
    text = text.size() > kPrefixLength ? text.mid(kPrefixLength) : QString();
    if (!text.isEmpty())
        text.chop(1);
    return text;
}

Pairs linkPairs(const QString& text)
{
    static const QSet<QString> allowed = {QStringLiteral("id"),          QStringLiteral("sessionId"),
                                          QStringLiteral("isOpenVideo"), QStringLiteral("isOpenAudio"),
                                          QStringLiteral("pwd"),         QStringLiteral("name")};
    Pairs pairs;
    for (const QString& part : text.split(QLatin1Char('&'), Qt::KeepEmptyParts)) {
        const QStringList kv = part.split(QLatin1Char('='), Qt::KeepEmptyParts);
        // Empty parts are kept in the split, so "id=" passes with an empty value, while "id=a=b"
        // splits into three and is dropped. Repeated keys all stay.
        if (kv.size() != 2 || !allowed.contains(kv[0]))
            continue;
        pairs.append({kv[0], kv[1]});
    }
    return pairs;
}

QString joinPairs(const Pairs& pairs)
{
    QStringList parts;
    for (const auto& p : pairs)
        parts << p.first + QLatin1Char('=') + p.second;
    return parts.join(QLatin1Char('&'));
}

QString printable(const Pairs& pairs)
{
    // Masks a copy, so the caller's pairs keep their real values: "pwd=abcd" is shown as "pwd=<4
    // chars>".
    Pairs shown = pairs;
    for (auto& p : shown) {
        if (p.first == QLatin1String("pwd") || p.first == QLatin1String("sessionId"))
            p.second = QStringLiteral("<%1 chars>").arg(p.second.size());
    }
    return joinPairs(shown);
}

bool isProcessRunning(const QString& name)
{
    if (name.isEmpty())
        return false;
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) {
        QTextStream(stdout) << QStringLiteral("创建进程快照句柄失败!") << Qt::endl;
        return false;
    }
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        // Only all-digit folders in /proc stand for processes; others, such as "sys", are passed
        // over.
        if (!isPid)
            continue;
        // Only our own processes show their program; that is all a launch socket serves anyway.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget();
        if (exe.isEmpty())
            continue;
        QString file = QFileInfo(exe).fileName();
        // Linux adds this suffix once the running program's file is unlinked; left on, it would
        // defeat the name comparison.
        file.remove(QStringLiteral(" (deleted)"));
        if (file.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace druvel
