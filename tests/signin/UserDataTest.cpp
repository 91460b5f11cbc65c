/*
 * Checks that CSerializeUserData brings sign-in data back from its file: what a save keeps or
 * leaves out, who may read the file, and how older, damaged or missing files are read. The fixture
 * moves the application folder to a temporary directory, so each test starts without a saved file.
 * Most tests save with one object and read with another, so the values compared come from the file
 * and not from memory. Files in the older form are written by writeLegacy().
 */
#include "AppUtils.h"
#include "CSerializeUserData.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Each test gets its own application folder; the program's own is put back afterwards.
class UserData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old folder must be noted before it is replaced, since TearDown() puts it back while
        // m_dir still exists.
        m_saved = getAppDir();
        setAppDir(m_dir.path());
    }
    void TearDown() override { setAppDir(m_saved); }

    QTemporaryDir m_dir;
    QString m_saved;
};

// The earlier form: scrambled texts as Qt strings, no mark.
void writeLegacy(const QString& account, const QString& password, const QString& name, const QStringList& ids,
                 qint32 count = -1)
{
    // The account, password and room numbers are scrambled, but the name is written as it is. A
    // count of -1 stands for the real number of ids; another value lets the file claim more than
    // it holds.
    auto scr = [](const QString& s) {
        return s.isEmpty() ? QString("") : QString::fromUtf8(CSerializeUserData::scramble(s.toUtf8()));
    };
    QFile f(CSerializeUserData::filePath());
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QDataStream out(&f);
    out << scr(account) << scr(password) << name << (count < 0 ? qint32(ids.size()) : count);
    for (const QString& id : ids)
        out << scr(id);
}

// A file holds at most 64 room numbers for the reader; a count past it reads no further.
TEST_F(UserData, RoomNumbersAreReadUpToTheirLimit)
{
    for (const int count : {64, 65}) {
        SCOPED_TRACE(count);
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids.append(QString::number(800100 + i));
        CSerializeUserData data;
        data.account = "demo@talvane.test";
        data.roomIds = ids;
        data.SaveData();
        CSerializeUserData back;
        back.ReadData();
        // With 64 ids the whole list is expected. With 65, which run from 800100 to 800164, the
        // last one is missing and 800163 ends the list.
        EXPECT_EQ(back.roomIds, ids.mid(0, 64));
        EXPECT_EQ(back.account, data.account);
    }
}

TEST_F(UserData, RoundTripKeepsEverythingWithAutoLogin)
{
    CSerializeUserData data;
    data.account = "demo@talvane.test";
    data.password = "p\xc3\xa4ss word";
    data.userName = QStringLiteral("张三");
    data.roomIds = QStringList{"800100", "800200"};
    // Without this call the password would not come back, as the next test shows.
    data.setKeepPassword(true);
    data.SaveData();

    CSerializeUserData back;
    back.ReadData();
    EXPECT_EQ(back.account, data.account);
    EXPECT_EQ(back.password, data.password);
    EXPECT_EQ(back.userName, data.userName);
    EXPECT_EQ(back.roomIds, data.roomIds);
    EXPECT_TRUE(back.containsRoomId("800200"));
    EXPECT_FALSE(back.containsRoomId("800300"));
}

TEST_F(UserData, PasswordIsNotStoredWithoutAutoLogin)
{
    CSerializeUserData data;
    data.account = "demo@talvane.test";
    data.password = "demo1234";
    data.SaveData();
    QFile raw(CSerializeUserData::filePath());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    // The raw bytes are searched as well, because an empty password after reading would not show
    // whether the file still held it.
    EXPECT_FALSE(bytes.contains(CSerializeUserData::scramble("demo1234")));
    CSerializeUserData back;
    back.ReadData();
    EXPECT_EQ(back.account, QString("demo@talvane.test"));
    EXPECT_TRUE(back.password.isEmpty());
}

TEST_F(UserData, FileIsReadableByItsOwnerOnly)
{
    CSerializeUserData data;
    data.account = "a";
    data.SaveData();
    const QFile::Permissions p = QFileInfo(CSerializeUserData::filePath()).permissions();
    EXPECT_TRUE(p & QFile::ReadOwner);
    // The mask is non-zero if even one of the four bits is set, so the check passes only when all
    // are clear.
    EXPECT_FALSE(p & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
}

TEST_F(UserData, BytesThatMadeTheOldFormStumbleSurvive)
{
    // The key's own byte scrambles to zero, which cut the old form's text short.
    CSerializeUserData data;
    // The key's byte stands in the middle of the account and at the start of the room number, so a
    // text cut at the zero would come back as "a" in one and empty in the other.
    data.account = QString("aZb");
    data.roomIds = QStringList{"Z1"};
    data.SaveData();
    CSerializeUserData back;
    back.ReadData();
    EXPECT_EQ(back.account, QString("aZb"));
    EXPECT_EQ(back.roomIds, QStringList{"Z1"});
}

TEST_F(UserData, OldFormIsStillRead)
{
    // No password setting is made before reading: the old form's password is expected back
    // regardless.
    writeLegacy("demo@talvane.test", "demo1234", "Guest", {"800100", "", "800200"});
    CSerializeUserData data;
    data.ReadData();
    EXPECT_EQ(data.account, QString("demo@talvane.test"));
    EXPECT_EQ(data.password, QString("demo1234"));
    EXPECT_EQ(data.userName, QString("Guest"));
    // The empty room number is dropped.
    EXPECT_EQ(data.roomIds, (QStringList{"800100", "800200"}));
}

TEST_F(UserData, DamagedOrMissingFilesLeaveSaneValues)
{
    CSerializeUserData missing;
    missing.ReadData();
    EXPECT_TRUE(missing.account.isEmpty());
    EXPECT_TRUE(missing.roomIds.isEmpty());

    // A huge count with nothing behind it ends at the data's end.
    writeLegacy("a", "b", "c", {"1"}, 2000000000);
    // The count claims 2000000000 ids but one follows, so the reader must keep that one and stop.
    CSerializeUserData damaged;
    damaged.ReadData();
    EXPECT_EQ(damaged.account, QString("a"));
    EXPECT_EQ(damaged.roomIds, QStringList{"1"});

    QFile f(CSerializeUserData::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\x01\x02");
    // Closing flushes the two bytes to disk before the read. They are fewer than the four-byte
    // length a streamed QString begins with, so not even a first text can be read in the old form.
    f.close();
    CSerializeUserData shortFile;
    shortFile.ReadData();
    EXPECT_TRUE(shortFile.roomIds.isEmpty());
}

// A save that cannot be written whole (here: a file size limit the new file does not fit in)
// leaves the file of the last good save as it was.
TEST_F(UserData, AFailedSaveKeepsTheFileBefore)
{
    CSerializeUserData data;
    data.account = "demo@talvane.test";
    data.roomIds = QStringList{"800100"};
    data.SaveData();
    QFile before(CSerializeUserData::filePath());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray stored = before.readAll();
    before.close();

    // 400 characters replace 17, so the new file outgrows the stored one by far more than the 16
    // spare bytes allowed below.
    data.account = QString(400, QLatin1Char('a'));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
    // again afterwards.
    small.rlim_cur = rlim_t(stored.size() + 16);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that SaveData() can meet.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    data.SaveData();
    // The limit holds for the whole process, so it is lifted before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QFile after(CSerializeUserData::filePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), stored);
    CSerializeUserData back;
    back.ReadData();
    EXPECT_EQ(back.account, QString("demo@talvane.test"));
    EXPECT_EQ(back.roomIds, QStringList{"800100"});
}

TEST_F(UserData, SavingAfterAnAbsentFileWritesEmptyValues)
{
    CSerializeUserData data;
    // Reading without a file must leave an object that can still be saved, and the file it writes
    // must read back as empty.
    data.ReadData();
    data.SaveData();
    CSerializeUserData back;
    back.ReadData();
    EXPECT_TRUE(back.account.isEmpty());
    EXPECT_TRUE(back.password.isEmpty());
    EXPECT_TRUE(back.roomIds.isEmpty());
    data.clear();
    EXPECT_TRUE(data.userName.isEmpty());
}

}  // namespace
