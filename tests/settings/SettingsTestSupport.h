#pragma once
// Shared by the settings tests: devices as the engine describes them, and a room obtained from
// the simulated engine for the pages that work on a room's devices.
#include "RoomTestSupport.h"

#include "AppUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <string>
#include <vector>

// Copies a file of the shipped custom/ folder into the test's application folder.
inline void installShippedFile(const QString& relative)
{
    const QString source = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/" + relative;
    const QString target = getAppDir() + "custom/" + relative;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(source, target);
}

template <typename Device>
Device device(const std::string& id, const std::string& name)
{
    Device d;
    d.id = id;
    d.name = name;
    return d;
}

// The texts of a list widget's rows, top to bottom.
template <typename List>
std::vector<std::string> rowTexts(const List* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

// A room of the simulated engine, obtained but not joined: its device managers answer at once.
class EngineRoomTest : public RoomTest
{
protected:
    void SetUp() override
    {
        RoomTest::SetUp();
        m_room = vexo::ovk::IRoom::obtain("settings-room");
        ASSERT_NE(m_room, nullptr);
    }
    void TearDown() override
    {
        if (m_room)
            m_room->release();
        RoomTest::TearDown();
    }
    vexo::ovk::IAudioDevice* audioDevice() { return vexo::ovk::IMAudio::getAudio(m_room)->getAudioDevice(); }
    vexo::ovk::ICameraDevice* cameraDevice() { return vexo::ovk::IMVideo::getVideo(m_room)->getCameraDevice(); }

    vexo::ovk::IRoom* m_room = nullptr;
};
