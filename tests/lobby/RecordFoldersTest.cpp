#include "CQuarnetItem.h"
#include "CRoomProfile.h"
#include "RecordFolders.h"
#include "SigninSupport.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& data = QByteArray("x"))
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct ListCase {
    const char* name;
    QStringList files;        // created in the folder
    QByteArray trans;         // trans.txt, or null for none
    QStringList expected;     // names expected back
};

TEST(RecordFolders, UnconvertedRecordingsSkipWhatTransListsExactly)
{
    const std::vector<ListCase> cases = {
        {"one of two converted", {"a.kpx", "b.kpx"}, "a.kpx\n", {"b.kpx"}},
        {"no trans.txt", {"a.kpx", "b.kpx"}, QByteArray(), {"a.kpx", "b.kpx"}},
        {"windows line ends", {"a.kpx", "b.kpx"}, "a.kpx\r\nb.kpx\r\n", {}},
        {"trailing spaces match nothing", {"a.kpx"}, "a.kpx \n", {"a.kpx"}},
        {"suffix is case-sensitive", {"A.KPX", "a.b.kpx", "c.mp4"}, QByteArray(), {"a.b.kpx"}},
        {"no recordings", {"c.mp4"}, QByteArray(), {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const QString& f : c.files)
            writeFile(dir.path() + "/" + f);
        if (!c.trans.isNull())
            writeFile(dir.path() + "/trans.txt", c.trans);
        QStringList expected;
        for (const QString& f : c.expected)
            expected << dir.path() + "/" + f;
        EXPECT_EQ(sorted(listUnconvertedRecordings(dir.path())), sorted(expected));
    }
    EXPECT_TRUE(listUnconvertedRecordings(QString()).isEmpty());
    EXPECT_TRUE(listUnconvertedRecordings("/no/such/folder").isEmpty());
}

TEST(RecordFolders, ConverterArgumentsInTheirOrder)
{
    EXPECT_EQ(converterArguments("/r/m1", {"/r/m1/b.kpx", "/r/m1/c.kpx"}, false),
              QStringList({"--cmd=t2m", "--progress-only=true", "--addTimeStamp=false",
                           "--multiKpx=/r/m1/b.kpx&/r/m1/c.kpx", "--mp4=/r/m1/"}));
    EXPECT_EQ(converterArguments("/r", {"/r/a.kpx"}, true)[2], QString("--addTimeStamp=true"));
}

// The stand-in converter receives one argument per item, whatever the path holds, marks the
// files converted, and the folder then has nothing left to convert.
TEST(RecordFolders, ConversionRunsTheConverterAndTheListShrinks)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/800100 meeting; rm -rf x";
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/a.kpx");
    writeFile(folder + "/b.kpx");
    writeFile(folder + "/trans.txt", "a.kpx\n");
    const QString argsFile = root.path() + "/args.txt";
    qputenv("LOBBY_STANDIN_ARGS", argsFile.toLocal8Bit());
    setConverterProgram(CONVERTER_STANDIN);

    EXPECT_FALSE(convertRecordings(QString()));
    ASSERT_TRUE(convertRecordings(folder));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(argsFile); }));
    ASSERT_TRUE(waitUntil([&] { return readLines(argsFile).size() == 5; }));
    const QStringList args = readLines(argsFile);
    EXPECT_EQ(args[3], "--multiKpx=" + folder + "/b.kpx");
    EXPECT_EQ(args[4], "--mp4=" + folder + "/");
    EXPECT_EQ(readLines(folder + "/trans.txt"), QStringList({"a.kpx", "b.kpx"}));
    EXPECT_TRUE(listUnconvertedRecordings(folder).isEmpty());
    // Everything converted: a second request starts nothing.
    QFile::remove(argsFile);
    EXPECT_FALSE(convertRecordings(folder));
    setConverterProgram(QString());
}

// Holds a recording as a converter does while it converts it (never handed to the programs the
// test starts, or they would hold it on).
class ConverterHold {
public:
    explicit ConverterHold(const QString& file)
        : fd_(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC))
    {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ConverterHold() { release(); }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// A recording a converter is converting (the meeting's end started one) is left to it: a new
// request converts only the others, and starts nothing when none is left.
TEST(RecordFolders, ARecordingBeingConvertedIsLeftToItsConverter)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/800101";
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/a.kpx");
    writeFile(folder + "/b.kpx");
    const QString argsFile = root.path() + "/args.txt";
    qputenv("LOBBY_STANDIN_ARGS", argsFile.toLocal8Bit());
    setConverterProgram(CONVERTER_STANDIN);

    ConverterHold hold(folder + "/a.kpx");
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(isRecordingBeingConverted(folder + "/a.kpx"));
    EXPECT_FALSE(isRecordingBeingConverted(folder + "/b.kpx"));
    EXPECT_FALSE(isRecordingBeingConverted(folder + "/none.kpx"));
    EXPECT_EQ(recordingsBeingConverted({folder + "/b.kpx", folder + "/a.kpx"}), QStringList{folder + "/a.kpx"});
    // Asking twice changes nothing for the converter.
    EXPECT_TRUE(isRecordingBeingConverted(folder + "/a.kpx"));

    ASSERT_TRUE(convertRecordings(folder));
    ASSERT_TRUE(waitUntil([&] { return readLines(argsFile).size() == 5; }));
    EXPECT_EQ(readLines(argsFile)[3], "--multiKpx=" + folder + "/b.kpx");
    ASSERT_TRUE(waitUntil([&] { return readLines(folder + "/trans.txt") == QStringList{"b.kpx"}; }));
    EXPECT_FALSE(convertRecordings(folder)) << "a converter was started on the recording being converted";

    hold.release();
    EXPECT_FALSE(isRecordingBeingConverted(folder + "/a.kpx"));
    EXPECT_TRUE(recordingsBeingConverted({folder + "/a.kpx", folder + "/b.kpx"}).isEmpty());
    setConverterProgram(QString());
}

// 删除 takes the row out of its list and the folder with everything in it, at once and without
// a question; a row without its list entry deletes nothing.
TEST(RecordFolders, DeletingRemovesTheRowAndTheFolderAtOnce)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/800100_1";
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    writeFile(folder + "/a.kpx");
    writeFile(folder + "/sub/b.mp4");
    writeFile(root.path() + "/keep.txt");

    {
        CQuarnetItem loose("n", "t", folder, nullptr);
        loose.deleteButton()->click();
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "a row without its entry deleted its folder";
    }

    QListWidget list;
    auto* entry = new QListWidgetItem(&list);
    auto* row = new CQuarnetItem("n", "t", folder, entry);
    list.setItemWidget(entry, row);
    row->deleteButton()->click();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(QFile::exists(root.path() + "/keep.txt"));
}

}  // namespace
