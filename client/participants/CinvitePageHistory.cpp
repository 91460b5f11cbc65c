// The call history of the invitation page: every call adds an entry, a click puts an entry's
// address and type back into the call view, and the list outlives the meeting in the file
// inviteHistory.txt of the user's own data folder, one line per entry:
// "<type> <address> <seconds since 1970>\r\n", oldest first.
#include "CinvitePage.h"

#include "AppUtils.h"
#include "LogLine.h"
#include "ui_CinvitePage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {

const char kHistoryFileName[] = "inviteHistory.txt";
constexpr int kHistoryRowHeight = 30;
constexpr int kHistoryFontPixels = 16;

enum HistoryRole { kAddressRole = Qt::UserRole, kTypeRole = Qt::UserRole + 1, kSecondsRole = Qt::UserRole + 2 };

// Reads one history file into the page; false when it cannot be opened.
bool readHistory(const QString& path, CinvitePage* page)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (fields.size() < 3)
            continue;
        // The type comes first and the time last; whatever lies between is the address, blanks
        // and all.
        const int type = fields.first().toInt();
        const qint64 seconds = fields.last().toLongLong();
        const QString address = fields.mid(1, fields.size() - 2).join(QLatin1Char(' '));
        page->addHistoryItem(type, address, seconds);
    }
    return true;
}

}  // namespace

QString CinvitePage::historyTypeName(int type)
{
    static const char* const names[] = {"", "rtsp", "sip", "pstn", "h323", "rtmp"};
    if (type >= 0 && type < int(sizeof(names) / sizeof(names[0])))
        return QString::fromLatin1(names[type]);
    // A type the client has no name for is shown by its number.
    return QString::number(type);
}

QString CinvitePage::inviteHistoryPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(QString::fromLatin1(kHistoryFileName));
}

QString CinvitePage::legacyInviteHistoryPath()
{
    return getAppDir() + QString::fromLatin1(kHistoryFileName);
}

void CinvitePage::addHistoryItem(int type, QString address, qint64 seconds)
{
    const QString when = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral(" yyyy-MM-dd hh:mm:ss"));
    auto* item = new QListWidgetItem(historyTypeName(type) + QLatin1Char(':') + address + when);
    item->setData(kAddressRole, address);
    item->setData(kTypeRole, type);
    item->setData(kSecondsRole, seconds);
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(kHistoryFontPixels);
    item->setFont(font);
    item->setSizeHint(QSize(ui->listWidget_inviteHistory->width(), kHistoryRowHeight));
    ui->listWidget_inviteHistory->addItem(item);
}

void CinvitePage::loadInviteHistory()
{
    if (readHistory(inviteHistoryPath(), this))
        return;
    // A user without a history of their own yet keeps the one of the program's folder.
    if (!QFileInfo::exists(inviteHistoryPath()) && readHistory(legacyInviteHistoryPath(), this))
        return;
    LOG_LINE << "open invite history file failed";
}

void CinvitePage::saveInviteHistory()
{
    const QString path = inviteHistoryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The new list replaces the old file only once it is completely written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LOG_LINE << "open invite history file failed";
        return;
    }
    QTextStream out(&file);
    const QListWidget* list = ui->listWidget_inviteHistory;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        out << item->data(kTypeRole).toInt() << ' ' << item->data(kAddressRole).toString() << ' '
            << item->data(kSecondsRole).toLongLong() << "\r\n";
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        LOG_LINE << "write invite history file failed";
}

void CinvitePage::slot_clear_invite_history()
{
    ui->listWidget_inviteHistory->clear();
    saveInviteHistory();
}

void CinvitePage::slot_historyItem_clicked(QListWidgetItem* item)
{
    if (!item)
        return;
    ui->lineEdit_inviteAddr->setText(item->data(kAddressRole).toString());
    const int index = ui->comboBox_inviteType->findData(item->data(kTypeRole).toInt(), Qt::UserRole);
    ui->comboBox_inviteType->setCurrentIndex(index < 0 ? 0 : index);
}
