/*
 * Runs one recording at a time through the engine's stream exporter. A non-empty m_exporterId is
 * what counts as recording, so it is set only after a successful start and cleared on stop. The
 * slots change the engine first, then the members, and finish with updateButtons(), which brings
 * both toolbars in line with those members. Slots that do not fit the present state return without
 * touching anything.
 */
#include "RoomPartsSeed.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "LogLine.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QDateTime>
#include <QDir>
#include <QToolButton>

using namespace vexo::ovk;

CRecordManager::CRecordManager(RoomWindow* roomWindow)
    : QObject(nullptr)
    , m_roomWindow(roomWindow)
{
}

CRecordManager::~CRecordManager()
{
    // While a recording runs this still calls into the room window, which therefore has to outlive
    // the manager.
    slot_stopRecord();
}

void CRecordManager::slot_startRecord()
{
    IRoom* room = m_roomWindow ? m_roomWindow->getRoom() : nullptr;
    IMStreamExporter* exporter = room ? IMStreamExporter::getExporter(room) : nullptr;
    if (!exporter || isRecording())
        return;
    const QString base = CRoomProfile::Instance()->ensureRecordFolder();
    // The name ends in the local time as fourteen digits, down to the second, so two starts in one
    // room within the same second get the same folder.
    const QString folder = QDir(base).filePath(
        "MIX_" + m_roomWindow->getRoomId() + "_" + QDateTime::currentDateTime().toString("yyyyMMddhhmmss"));
    // Has to be read before mkpath(), after which the folder exists either way. The cleanup below
    // then removes only a folder this call created, not one holding an earlier recording.
    const bool madeHere = !QDir(folder).exists();
    QDir().mkpath(folder);
    ExportVideoParams params;
    params.width = 1280;
    params.height = 720;
    params.frameRate = 15;
    params.bitrate = 1024;
    std::string id;
    const Result r = exporter->exportToFile(id, QDir(folder).filePath("record.kpx").toStdString(), params);
    // A zero result without an id counts as a failure too, since the id is needed to pause and
    // stop the export.
    if (r != 0 || id.empty()) {
        // A folder left behind would show in the lobby as a recording that never was.
        if (madeHere)
            QDir(folder).removeRecursively();
        m_roomWindow->showTipsMsg(QString::fromStdString(IOVKEngine::getErrorMessage(r)), 3000);
        updateButtons();
        return;
    }
    m_exporterId = id;
    m_mixFolder = folder;
    m_paused = false;
    exporter->attachUser(m_exporterId, m_roomWindow->getSelfUserId().toStdString());
    updateButtons();
}

void CRecordManager::slot_pauseRecord()
{
    IRoom* room = m_roomWindow ? m_roomWindow->getRoom() : nullptr;
    if (!room || !isRecording() || m_paused)
        return;
    // The flag follows the engine: if the call fails, the recording still counts as running and
    // the buttons go on offering pause.
    if (IMStreamExporter::getExporter(room)->enableExport(m_exporterId, false) == 0)
        m_paused = true;
    updateButtons();
}

void CRecordManager::slot_restoreRecord()
{
    IRoom* room = m_roomWindow ? m_roomWindow->getRoom() : nullptr;
    if (!room || !isRecording() || !m_paused)
        return;
    if (IMStreamExporter::getExporter(room)->enableExport(m_exporterId, true) == 0)
        m_paused = false;
    updateButtons();
}

void CRecordManager::slot_stopRecord()
{
    if (!isRecording())
        return;
    IRoom* room = m_roomWindow ? m_roomWindow->getRoom() : nullptr;
    if (room)
        IMStreamExporter::getExporter(room)->stopExport(m_exporterId);
    // Cleared only after stopExport() has used it, and also when the room is already gone.
    // m_mixFolder stays, so the folder can still be asked for after the stop.
    m_exporterId.clear();
    m_paused = false;
    updateButtons();
}

void CRecordManager::updateButtons()
{
    if (!m_roomWindow)
        return;
    if (RecordToolbar* bar = m_roomWindow->getRecordToolbar()) {
        bar->setVisible(isRecording());
        bar->pauseRecord_min->setVisible(isRecording() && !m_paused);
        bar->restoreRecord_min->setVisible(isRecording() && m_paused);
        bar->recordPauseTip->setVisible(m_paused);
        bar->recordingTip->setVisible(!m_paused);
    }
    m_roomWindow->placeToolbars();
    if (FrameToolbar* bar = m_roomWindow->getFrameToolbar()) {
        // The toolbar swapped to its stop button on the click; a start that failed swaps back.
        if (!isRecording())
            bar->slot_click_stopRecord();
        // The start button is not touched here: while recording it stays as the click left it, and
        // otherwise the call above has shown it again.
        bar->stopRecord->setVisible(isRecording());
        bar->pauseRecord->setVisible(isRecording() && !m_paused);
        bar->restoreRecord->setVisible(isRecording() && m_paused);
    }
}
