#pragma once
// Records a meeting from its room window, in one of three kinds at a time: the screen that
// shows the room into an MP4 (MP3 for audio only) through the engine's screen recorder, a mixed
// picture of the room's videos into a recording file through the room's stream exporter, or the
// same mixed picture pushed to an RTMP server (the cloud recording). The toolbars' record
// buttons drive it; the room window feeds it connection, microphone, host and layout changes.
#include "initworker.h"  // Result

#include <ovkengine/ovkengine.h>

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class RoomWindow;

class CRecordManager : public QObject
{
    Q_OBJECT
public:
    // The kinds, as the setting recordType names the first two.
    enum RecordKind { kScreenRecord = 0, kMixRecord = 1, kCloudRecord = 2 };
    explicit CRecordManager(RoomWindow* owner);
    ~CRecordManager() override;
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    // A screen recording has its file, a meeting or cloud recording its exporter id (a cloud
    // recording has it from the moment the push is asked for).
    bool isRecording() const { return !m_curScQuarnet.isEmpty() || !m_exporterId.empty(); }
    // Whether the record toolbar shows the recording paused.
    bool isPaused() const;
    int recordKind() const { return m_recordKind; }
    const QDateTime& createTime() const { return m_createTime; }
    bool isNetInterrupted() const { return m_netInterrupted; }
    // The folder of this meeting's mixed recordings; empty before the first one.
    QString getMixRecordFolder() const { return m_mixFolder; }
    const std::string& exporterId() const { return m_exporterId; }
    const QString& screenRecordPath() const { return m_curScQuarnet; }

    // The local microphone opened or closed: a screen recording's audio follows.
    void updateRecordAudio(bool microphoneOpen);
    // A video or shared screen came into a tile: the mixed picture is laid out again.
    void attachToMixRecord(const vexo::DeviceId& deviceId);
    // A shared screen left its tile: it leaves the mixed picture.
    void detachFromMixRecord(const vexo::DeviceId& deviceId);
    // Lays the mixed picture out as the wall shows it now; nothing without a meeting or cloud
    // recording.
    void resetRecordLayout();
    // The room is re-establishing its connection: meeting and cloud recordings stay paused.
    void onNetInterrupted();
    // The room is back: a meeting or cloud recording ends (the user starts a new one).
    void onNetRecovered();

    // Path of a new recording file (kind kMixRecord or kScreenRecord), its folder made; empty
    // when the folder cannot be made or would lie outside the recording folder.
    QString makeRecordPath(int kind);
    // The room id as it may stand in a folder name: letters, digits, '-' and '_' only; "room"
    // when nothing is left.
    static QString safePathPart(const QString& roomId);
    // The mixed picture's size for a capture size: widened for the thumbnails column when they
    // are attached, each product truncated.
    static vexo::ovk::ExportVideoParams exportParamsFor(int captureWidth, int captureHeight, bool thumbnails);
    // The cloud recording's push address: "rtmp://" with the host (and port) of the setting
    // rtmp_site and the fixed stream path; empty when the setting names no rtmp server.
    static QString cloudAddressFrom(const QString& site);

signals:
    // The stream exporter's word on a cloud recording; may be emitted on an engine thread.
    void sig_cloudRecord_result(Result result, vexo::String exporterId);

public slots:
    void slot_startRecord();
    void slot_pauseRecord();
    void slot_restoreRecord();
    void slot_stopRecord();
    void slot_CloudRecordResult(Result result, vexo::String exporterId);

private:
    enum class Step { Start = 0, Pause = 1, Restore = 2, Stop = 3 };
    // Runs the step of the current kind, then places the record toolbar again; an unknown kind
    // runs nothing.
    void runStep(Step step);
    void startScrRecord();
    void pauseScrRecord();
    void restoreScrRecord();
    void stopScrRecord();
    void startMixRecord();
    void pauseMixRecord();
    void restoreMixRecord();
    void stopMixRecord();
    void startCloudRecord();
    void pauseCloudRecord();
    void restoreCloudRecord();
    void stopCloudRecord();
    // Pausing and continuing an export, shared by meeting and cloud recordings: while the room
    // reconnects, continuing pauses again.
    void pauseExport();
    void restoreExport();
    void setToolbarPaused(bool paused);
    void setToolbarRecording(bool on);
    // A start that did not happen: the tip (when given) and the record buttons back to idle.
    void failStart(const QString& tip);
    void resetOncenterLayout();
    void resetOnebyoneLayout();
    std::string getCenterViewId();
    // The engine's stream exporter of the owner's room; null without a room.
    vexo::ovk::IMStreamExporter* exporter() const;
    void clickStopRecord();
    void showTip(const QString& text);

    // The recording: a screen recording has its file, a meeting or cloud recording its exporter id.
    bool m_netInterrupted = false;
    QDateTime m_createTime;
    QString m_curScQuarnet;
    QString m_mixFolder;
    int m_recordKind = kMixRecord;
    RoomWindow* m_roomWindow = nullptr;                         // the owner
    vexo::ovk::IOVKScreenRecorder* m_screenRecorder = nullptr;  // owned
    std::string m_exporterId;

    // What the exporter's result function reaches; cut off when the manager goes, so that a
    // late result never reaches a deleted manager.
    struct CallbackTarget;
    std::shared_ptr<CallbackTarget> m_callbackTarget;
};
