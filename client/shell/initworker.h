#pragma once
// The client's side of the engine's session: initialises the engine with the token that
// sign-in yields, ends the session, and turns the engine's initialisation result into a Qt
// signal for the sign-in frame. Lives on the GUI thread.
#include <QObject>
#include <QString>

#include <ovkengine/ovkengine.h>

// The client names the engine's result code plainly in its signals and slots ("Result"), which
// the connections by name and the queued meta-type rely on.
typedef vexo::ovk::Result Result;

class initworker : public QObject, public vexo::ovk::IOVKEngine::IListener
{
    Q_OBJECT
public:
    explicit initworker(QObject* parent = nullptr);
    ~initworker() override;

    void onInitResult(vexo::ovk::Result result) override;
    void onUninitResult(vexo::ovk::Result reason) override;
    void onGetRoomResult(vexo::ovk::uint32 callId, vexo::ovk::Result result,
                         const vexo::ovk::RoomInfo& room) override;
    void onFindRoomsResult(vexo::ovk::uint32 callId, vexo::ovk::Result result,
                           const vexo::ovk::RoomInfosType& rooms) override;
    void onScheduleRoomResult(vexo::ovk::uint32 callId, vexo::ovk::Result result,
                              const vexo::ovk::RoomId& roomId) override;
    void onCancelRoomResult(vexo::ovk::uint32 callId, vexo::ovk::Result result,
                            const vexo::ovk::RoomId& roomId) override;
    void onGetUsersCountResult(vexo::ovk::uint32 callId, vexo::ovk::Result result, vexo::ovk::uint32 usersCount,
                               const vexo::ovk::RoomId& roomId) override;
    void onConnectionStatusNotify(vexo::ovk::ConnectionStatus status) override;
    void onTokenExpiredNotify(vexo::ovk::Result reason) override;
    void onServerMessageNotify(const vexo::ovk::String& message) override;

public slots:
    // Starts every session from an uninitialised engine, also a second sign-in after a first.
    void slot_initSdkWithToken(QString token, bool joinTag = false);
    void slot_uinitEngin();

signals:
    void sig_onInitResult(Result result);
};
