// The call history: its entries, the file in the user's own folder written in one step and read
// back, addresses with blanks, the history of the program's folder kept for a user without one,
// clearing, and repeating a call by clicking its entry.
#include "InviteTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace invitetest;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one. The clearing test relies
// on this: it expects "", so the file must still exist.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE needs that. The file is closed when the function ends, so the
// bytes are on disk before the page reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A plain copy of one list row, which stays usable after the page and its list items are gone.
struct Entry {
    QString text;
    QString address;
    int type;
    qint64 seconds;
};

// The address is kept under UserRole, the type under UserRole + 1 and the seconds under UserRole +
// 2. The seconds are read as 64 bits, since 5000000000 does not fit an int.
std::vector<Entry> entries(const QListWidget* list)
{
    std::vector<Entry> out;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        out.push_back({item->text(), item->data(Qt::UserRole).toString(), item->data(Qt::UserRole + 1).toInt(),
                       item->data(Qt::UserRole + 2).toLongLong()});
    }
    return out;
}

}  // namespace

TEST_F(InviteTest, HistoryFileLivesInTheUsersOwnFolder)
{
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty path would make QDir stand for the working folder, and the comparison below would
    // then be about the wrong place.
    ASSERT_FALSE(userFolder.isEmpty());
    EXPECT_EQ(QFileInfo(CinvitePage::inviteHistoryPath()).absolutePath(), QDir(userFolder).absolutePath());
    EXPECT_EQ(QFileInfo(CinvitePage::inviteHistoryPath()).fileName(), "inviteHistory.txt");
    // The two folders must differ: the fallback test puts a history in one of them while the other
    // has none.
    EXPECT_NE(QFileInfo(CinvitePage::inviteHistoryPath()).absolutePath(),
              QFileInfo(CinvitePage::legacyInviteHistoryPath()).absolutePath());
}

TEST_F(InviteTest, HistoryEntriesRoundTripThroughTheFile)
{
    openRoom(true);
    const qint64 t1 = 1700000000;
    const qint64 t2 = 5000000000LL;  // beyond 32 bits
    page()->addHistoryItem(3, "13800138000", t1);
    page()->addHistoryItem(1, "user@cam.example.com:554", t2);
    page()->addHistoryItem(9, "x@y.example.com", t1);
    page()->saveInviteHistory();
    // One line an entry: type, address and seconds, parted by single blanks and ended by CR LF.
    // Type 9 has no name, yet it is stored like the others.
    EXPECT_EQ(readAll(CinvitePage::inviteHistoryPath()),
              "3 13800138000 1700000000\r\n1 user@cam.example.com:554 5000000000\r\n9 x@y.example.com 1700000000\r\n");
    // Nothing of the writing is left beside the file.
    EXPECT_EQ(QDir(QFileInfo(CinvitePage::inviteHistoryPath()).absolutePath()).entryList(QDir::Files),
              QStringList({"inviteHistory.txt"}));

    const std::vector<Entry> written = entries(form()->listWidget_inviteHistory);
    ASSERT_EQ(written.size(), 3u);
    // The time is shown in the local zone. The expected text is formatted the same way at run
    // time, so the test does not depend on the machine's zone.
    EXPECT_EQ(written[0].text, "pstn:13800138000" + QDateTime::fromSecsSinceEpoch(t1).toString(" yyyy-MM-dd hh:mm:ss"));
    EXPECT_TRUE(written[1].text.startsWith("rtsp:user@cam.example.com:554 "));
    EXPECT_TRUE(written[2].text.startsWith("9:x@y.example.com ")) << "a type without a name shows its number";
    const QListWidgetItem* first = form()->listWidget_inviteHistory->item(0);
    EXPECT_EQ(first->font().pixelSize(), 16);
    EXPECT_EQ(first->font().family(), "Microsoft YaHei");
    EXPECT_EQ(first->sizeHint(), QSize(form()->listWidget_inviteHistory->width(), 30));

    // The next meeting's page reads the same entries when its call view opens.
    closeRoom();
    // A new page is built here, so list items and form pointers taken earlier must not be used any
    // more; the entries in "written" are copies.
    openRoom(true);
    // Opening the call view is what loads the file; nothing here calls loadInviteHistory().
    openCallView();
    const std::vector<Entry> read = entries(form()->listWidget_inviteHistory);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].text, written[i].text);
        EXPECT_EQ(read[i].address, written[i].address);
        EXPECT_EQ(read[i].type, written[i].type);
        EXPECT_EQ(read[i].seconds, written[i].seconds);
    }
}

TEST_F(InviteTest, HistoryReadingKeepsBlanksAndSkipsShortLines)
{
    writeFile(CinvitePage::inviteHistoryPath(),
              "2 my room@sip.example.com 1700000000\r\n"
              "short line\r\n"
              "\r\n"
              "x y z\n"
              "5 live.example.com/a  b 1700000001\r\n");
    openRoom(true);
    page()->loadInviteHistory();
    const std::vector<Entry> read = entries(form()->listWidget_inviteHistory);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].address, "my room@sip.example.com");
    EXPECT_EQ(read[0].seconds, 1700000000);
    EXPECT_EQ(read[1].type, 0) << "a type that is not a number reads as 0";
    EXPECT_EQ(read[1].address, "y");
    // "z" is not a number either and reads as 0; the line is kept because it has all three parts.
    // It also ends in a bare line feed, which is accepted.
    EXPECT_EQ(read[1].seconds, 0);
    EXPECT_EQ(read[2].address, "live.example.com/a  b");
    // Written back unchanged.
    page()->saveInviteHistory();
    // The double blank in "a  b" survives both ways. Lines skipped on reading are gone, and "x y
    // z" is stored as it was understood, "0 y 0".
    EXPECT_EQ(readAll(CinvitePage::inviteHistoryPath()),
              "2 my room@sip.example.com 1700000000\r\n0 y 0\r\n5 live.example.com/a  b 1700000001\r\n");
}

TEST_F(InviteTest, HistoryOfTheProgramFolderServesAUserWithoutOne)
{
    // Written before the call view opens, since that is when the history is read.
    writeFile(CinvitePage::legacyInviteHistoryPath(), "4 room@10.0.0.7 1700000000\r\n");
    openRoom(true);
    openCallView();
    ASSERT_EQ(form()->listWidget_inviteHistory->count(), 1);
    // Once the user has a history of their own, only that one counts.
    page()->saveInviteHistory();
    EXPECT_EQ(readAll(CinvitePage::inviteHistoryPath()), "4 room@10.0.0.7 1700000000\r\n");
    form()->btn_clearHistory->click();
    // Clearing leaves an empty file in place; a deleted one would read as "<missing>".
    EXPECT_EQ(readAll(CinvitePage::inviteHistoryPath()), "");
    EXPECT_EQ(form()->listWidget_inviteHistory->count(), 0);
    page()->loadInviteHistory();
    // An empty file of the user's own still counts as a history. If emptiness were treated like
    // absence, the cleared entries would return from the program's folder.
    EXPECT_EQ(form()->listWidget_inviteHistory->count(), 0);
}

TEST_F(InviteTest, HistoryThatCannotBeWrittenLeavesTheListAndLogs)
{
    openRoom(true);
    // The file's place is taken by a folder: it cannot be written.
    QDir().mkpath(CinvitePage::inviteHistoryPath());
    page()->addHistoryItem(2, "a@b.example.com", 1);
    page()->saveInviteHistory();
    EXPECT_EQ(form()->listWidget_inviteHistory->count(), 1);
    EXPECT_TRUE(QFileInfo(CinvitePage::inviteHistoryPath()).isDir());
    // Frees the path again, which also sets up the next step: now there is neither a file nor a
    // folder to read.
    QDir(CinvitePage::inviteHistoryPath()).removeRecursively();
    // Without a file, loading leaves the list as it is.
    page()->loadInviteHistory();
    EXPECT_EQ(form()->listWidget_inviteHistory->count(), 1);
}

TEST_F(InviteTest, ClickedEntryFillsTheCallView)
{
    openRoom(true);
    openCallView();
    page()->addHistoryItem(2, "alice@sip.example.com", 1);
    page()->addHistoryItem(7, "bob@sip.example.com", 2);   // a type the combo box does not offer
    // A null item must be ignored: the address field stays empty although the list has two
    // entries.
    page()->slot_historyItem_clicked(nullptr);
    EXPECT_TRUE(form()->lineEdit_inviteAddr->text().isEmpty());

    emit form()->listWidget_inviteHistory->itemClicked(form()->listWidget_inviteHistory->item(0));
    EXPECT_EQ(form()->lineEdit_inviteAddr->text(), "alice@sip.example.com");
    EXPECT_EQ(form()->comboBox_inviteType->currentData().toInt(), 2);

    emit form()->listWidget_inviteHistory->itemClicked(form()->listWidget_inviteHistory->item(1));
    EXPECT_EQ(form()->lineEdit_inviteAddr->text(), "bob@sip.example.com");
    // An unknown type still fills in the address, but the combo box falls back to its first entry.
    EXPECT_EQ(form()->comboBox_inviteType->currentIndex(), 0);
}

TEST_F(InviteTest, EveryCallIsAddedAndSavedAtOnce)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(3));
    form()->lineEdit_inviteAddr->setText("13800138000");
    // Read before the click, so that the stored time can be held between two clock readings; an
    // exact value could miss by a second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    form()->btn_call->click();
    // Read straight after the click without pumping, so the save has to be finished when the click
    // returns.
    const QByteArray file = readAll(CinvitePage::inviteHistoryPath());
    ASSERT_TRUE(file.startsWith("3 13800138000 ")) << file.toStdString();
    ASSERT_TRUE(file.endsWith("\r\n"));
    // "3 13800138000 " is 1 + 1 + 11 + 1 = 14 characters, so the seconds start at index 14;
    // trimmed() drops the CR LF.
    const qint64 seconds = file.mid(14).trimmed().toLongLong();
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(form()->listWidget_inviteHistory->item(0)->text().startsWith("pstn:13800138000 "));
}
