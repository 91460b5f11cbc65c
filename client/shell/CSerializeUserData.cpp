#include "CSerializeUserData.h"

#include "AppUtils.h"
#include "LogLine.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

const char kScrambleKey = 0x5A;
// The current file opens with this mark and a version; files without it are of the earlier
// form, which stored scrambled bytes as text and lost some of them on the way.
const quint32 kMagic = 0x544C5655;  // "TLVU"
const quint32 kVersion = 1;
// The client keeps three room numbers; anything far above that is a damaged file.
const qint32 kMaxRoomIds = 64;

QString unscrambleLegacy(const QString& stored)
{
    if (stored.isEmpty())
        return QString("");
    QByteArray bytes = CSerializeUserData::scramble(stored.toUtf8());
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

QString unscrambleBytes(const QByteArray& stored)
{
    return QString::fromUtf8(CSerializeUserData::scramble(stored));
}

QByteArray scrambleText(const QString& text)
{
    if (text.isEmpty())
        return QByteArray("");
    return CSerializeUserData::scramble(text.toUtf8());
}

// Reads up to count stored room numbers of type Stored, each unscrambled; empty ones are dropped,
// and a count beyond the data ends with the data.
template <typename Stored, typename Unscramble>
QStringList readRoomIds(QDataStream& in, qint32 count, Unscramble unscramble)
{
    QStringList ids;
    for (qint32 i = 0; i < qMin(count, kMaxRoomIds) && in.status() == QDataStream::Ok; ++i) {
        Stored stored;
        in >> stored;
        if (in.status() != QDataStream::Ok)
            break;
        const QString text = unscramble(stored);
        if (!text.isEmpty())
            ids.append(text);
    }
    return ids;
}

}  // namespace

CSerializeUserData::CSerializeUserData()
{
    clear();
}

CSerializeUserData::~CSerializeUserData() = default;

QString CSerializeUserData::filePath()
{
    return getAppDir() + QStringLiteral("ikeep.data");
}

QByteArray CSerializeUserData::scramble(const QByteArray& bytes)
{
    QByteArray out = bytes;
    for (char& c : out)
        c = char(c ^ kScrambleKey);
    return out;
}

void CSerializeUserData::clear()
{
    account = QString("");
    password = QString("");
    userName = QString("");
    roomIds = QStringList();
}

bool CSerializeUserData::containsRoomId(QString id) const
{
    return roomIds.contains(id, Qt::CaseSensitive);
}

void CSerializeUserData::ReadData()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_LINE << "readdata open failed.";
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    readBytes(bytes);
}

void CSerializeUserData::readBytes(const QByteArray& bytes)
{
    if (!readCurrent(bytes))
        readLegacy(bytes);
}

bool CSerializeUserData::readCurrent(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_12);
    quint32 magic = 0;
    quint32 version = 0;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion)
        return false;
    QByteArray acc;
    QByteArray pwd;
    QString name;
    qint32 count = 0;
    in >> acc >> pwd >> name >> count;
    account = unscrambleBytes(acc);
    password = unscrambleBytes(pwd);
    userName = name;
    roomIds = readRoomIds<QByteArray>(in, count, unscrambleBytes);
    return true;
}

void CSerializeUserData::readLegacy(const QByteArray& bytes)
{
    QDataStream in(bytes);
    QString acc;
    QString pwd;
    QString name;
    qint32 count = 0;
    in >> acc >> pwd;
    account = unscrambleLegacy(acc);
    password = unscrambleLegacy(pwd);
    in >> name;
    userName = name;
    in >> count;
    roomIds = readRoomIds<QString>(in, count, unscrambleLegacy);
}

void CSerializeUserData::SaveData()
{
    // Written beside the old file and swapped in whole, so a failed write keeps the old one.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        LOG_LINE << "save date failed.";
        return;
    }
    if (file.handle() >= 0)
        ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    const QByteArray bytes = toBytes();
    // The bytes wait in the file's buffer: only the flush tells whether they reached the disk,
    // and commit() would swap in a cut file whose flush failed.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        LOG_LINE << "save date failed.";
        return;
    }
    if (!file.commit())
        LOG_LINE << "save date failed.";
}

QByteArray CSerializeUserData::toBytes() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    out << kMagic << kVersion;
    out << scrambleText(account);
    out << scrambleText(m_keepPassword ? password : QString());
    out << userName;
    out << qint32(roomIds.size());
    for (const QString& id : roomIds)
        out << scrambleText(id);
    return bytes;
}
