#pragma once
// The recording manager as far as the room window drives it today; its own part grows it.
#include <QDialog>
#include <QObject>
#include <QString>

#include <string>

class RoomWindow;

// Mixed recording of the room through the engine's export to a file. Pausing stops the export
// from taking media and restoring lets it take them again; only stopping ends the file.
class CRecordManager : public QObject
{
    Q_OBJECT
public:
    explicit CRecordManager(RoomWindow* roomWindow);
    ~CRecordManager() override;

    bool isRecording() const { return !m_exporterId.empty(); }
    bool isPaused() const { return m_paused; }
    QString getMixQuarnetsFolder() const { return m_mixFolder; }

public slots:
    void slot_startRecord();
    void slot_pauseRecord();
    void slot_restoreRecord();
    void slot_stopRecord();

private:
    void updateButtons();

    RoomWindow* m_roomWindow = nullptr;
    std::string m_exporterId;
    QString m_mixFolder;
    bool m_paused = false;
};
