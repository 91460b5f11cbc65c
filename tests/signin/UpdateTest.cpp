/*
 * Checks how an update answer turns into a run of the maintenance tool, an error box or nothing,
 * and which tool paths the controller accepts. FakeTool points UpdateController's application
 * folder at a temporary directory and puts a shell script there that records its arguments in
 * ran.txt. The tests build it before their controllers, then judge the outcome by the recorded
 * arguments, the controller's state and the boxes ModalAnswerer closed.
 */
#include "SigninSupport.h"
#include "StartUp.h"

#include <QtAutoUpdater/UpdateController.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A maintenance tool that writes its arguments where the test can read them.
class FakeTool
{
public:
    FakeTool()
    {
        QtAutoUpdater::UpdateController::setApplicationFolder(m_dir.path());
        QFile tool(m_dir.path() + "/maintenancetool");
        tool.open(QIODevice::WriteOnly);
        tool.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
        tool.close();
        // The script is started as a program, so its owner needs the execute bit.
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The folder was set through a static call and would outlast this object, naming a directory
    // that m_dir is about to remove.
    ~FakeTool() { QtAutoUpdater::UpdateController::setApplicationFolder(QString()); }

    QString ran() const
    {
        // An absent file and one the shell has created but not yet filled both give an empty text,
        // which waitRan() takes as not run yet. trimmed() drops the newline echo adds.
        QFile f(m_dir.path() + "/ran.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    bool waitRan() const
    {
        // A wait for the machine: the updater starting the tool, the tool writing.
        return waitUntil([this] { return !ran().isEmpty(); });
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

UpdateInfo info(int ret, bool must, bool need, QString msg = QString())
{
    UpdateInfo i;
    i.ret = ret;
    i.must_upgrade = must;
    i.need_upgrade = need;
    i.msg = msg;
    return i;
}

TEST(UpdateAnswer, StartsTheToolAtTheLevelTheAnswerAsks)
{
    struct Case {
        const char* name;
        UpdateInfo info;
        QString args;  // empty: the tool does not run
    };
    // The last row sets both flags and still expects no run: a ret of 3 outweighs them.
    const std::vector<Case> cases = {
        {"must and need: silent", info(0, true, true), "--silentUpdate"},
        {"need only: with its window", info(0, false, true), "--updater"},
        {"nothing new", info(0, false, false), QString()},
        {"service code", info(3, true, true), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTool tool;
        QtAutoUpdater::UpdateController controller("./maintenancetool");
        ModalAnswerer boxes;
        handleUpdateAnswer(true, c.info, &controller);
        if (c.args.isEmpty()) {
            EXPECT_FALSE(controller.isRunning());
        } else {
            // Starting is asynchronous, so the arguments are compared only once the script has
            // written them.
            ASSERT_TRUE(tool.waitRan());
            EXPECT_EQ(tool.ran(), c.args);
        }
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
}

// A failure on the client's side shows its message in an error box, an empty message too, and
// starts nothing.
TEST(UpdateAnswer, ClientSideFailureShowsItsMessage)
{
    for (const QString& msg : {QString("bad answer"), QString()}) {
        SCOPED_TRACE(msg.toStdString());
        FakeTool tool;
        QtAutoUpdater::UpdateController controller("./maintenancetool");
        ModalAnswerer boxes;
        handleUpdateAnswer(false, info(-1, true, true, msg), &controller);
        EXPECT_FALSE(controller.isRunning());
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], msg);
        // For a MsgBox, ModalAnswerer records the object name as the kind.
        EXPECT_EQ(boxes.kinds[0], QString("error"));
    }
}

TEST(UpdateController, RunsOnlyAToolInsideTheProgramFolder)
{
    // One tool serves all the controllers here: the relative path resolves below its folder, while
    // a path leading out of it, or an absolute one, resolves to nothing.
    FakeTool tool;
    EXPECT_TRUE(QtAutoUpdater::UpdateController("./maintenancetool").maintenanceToolPath().startsWith(tool.path()));
    EXPECT_TRUE(QtAutoUpdater::UpdateController("../maintenancetool").maintenanceToolPath().isEmpty());
    EXPECT_TRUE(QtAutoUpdater::UpdateController("/bin/true").maintenanceToolPath().isEmpty());
    QtAutoUpdater::UpdateController missing("./nothing-here");
    EXPECT_FALSE(missing.start(QtAutoUpdater::UpdateController::InfoLevel));
    // Once started, a second start does not run it again.
    QtAutoUpdater::UpdateController once("./maintenancetool");
    EXPECT_TRUE(once.start(QtAutoUpdater::UpdateController::InfoLevel));
    EXPECT_FALSE(once.start(QtAutoUpdater::UpdateController::InfoLevel));
}

}  // namespace
