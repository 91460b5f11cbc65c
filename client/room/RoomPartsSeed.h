#pragma once
// The recording manager, the network-state dialog, the device menus and the whiteboard settings
// dialog as far as the room window drives them today; their own parts grow them.
#include <QDialog>
#include <QMenu>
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

class CAudioSetMenu : public QMenu
{
    Q_OBJECT
public:
    explicit CAudioSetMenu(QWidget* parent);
signals:
    void clickAudioSet();
};

class CVideoSetMenu : public QMenu
{
    Q_OBJECT
public:
    explicit CVideoSetMenu(QWidget* parent);
signals:
    void clickVideoSet();
};

class CSetWhiteboard : public QDialog
{
    Q_OBJECT
public:
    CSetWhiteboard(QWidget* parent, RoomWindow* roomWindow);

private:
    RoomWindow* m_roomWindow = nullptr;
};
