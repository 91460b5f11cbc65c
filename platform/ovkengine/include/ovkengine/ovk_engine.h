#pragma once
// The engine singleton and its listener.
//
// Threads: every listener of the engine, its rooms and their modules is called on the thread
// that called init, through that thread's Qt event loop; a call is never made from inside the
// engine call that caused it. A QCoreApplication (QApplication for render views) must exist
// before init.

#include "ovkengine/ovk_types.h"

namespace vexo {
namespace ovk {

class OVKENGINE_API IOVKEngine {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onInitResult(Result result) = 0;
    virtual void onUninitResult(Result reason) = 0;
    virtual void onGetRoomResult(uint32 callId, Result result, const RoomInfo& room) = 0;
    virtual void onFindRoomsResult(uint32 callId, Result result, const RoomInfosType& rooms) = 0;
    virtual void onScheduleRoomResult(uint32 callId, Result result, const RoomId& roomId) = 0;
    virtual void onCancelRoomResult(uint32 callId, Result result, const RoomId& roomId) = 0;
    virtual void onGetUsersCountResult(uint32 callId, Result result, uint32 usersCount, const RoomId& roomId) = 0;
    // The server's connection of the whole session (not of a room).
    virtual void onConnectionStatusNotify(ConnectionStatus status) = 0;
    // The token no longer holds; the client has to sign in again.
    virtual void onTokenExpiredNotify(Result reason) = 0;
    // A text the server pushes to every signed-in client (maintenance notices).
    virtual void onServerMessageNotify(const String& message) = 0;
    virtual ~IListener() {}
  };

  // The engine singleton; available before init, for options and log settings.
  static IOVKEngine* Instance();

  // The text of a result code (UTF-8); "unknown error <code>" for a code the engine does not
  // know.
  static std::string getErrorMessage(int code);

  // The engine's own log: level "verbose", "info", "warning", "error" or "none" (empty means
  // "info"), and the file it appends to (created with its folder). Allowed at any time; 1008
  // for an unknown level, 1001 when the file cannot be opened. Tokens and passwords never
  // reach this log.
  static int setLogParams(const std::string& level, const std::string& file);

  // Starts the session with the server at serverAddr (an http:// or https:// address) with the
  // token. 0: accepted, the outcome follows in onInitResult. Immediate errors: 1008 for a null
  // listener, an empty or malformed address or an empty token; 1002 when already initialised
  // (call uninit first); 1001 without a Qt application object.
  virtual Result init(IListener* listener, const std::string& serverAddr, const std::string& token) = 0;
  // Ends the session; 0, followed by onUninitResult(0) to the listener given to init (which
  // must stay alive until then); 1003 when not initialised. Rooms stay valid objects but are
  // no longer connected.
  virtual Result uninit() = 0;
  // Returns the engine to its state before the first init: ends the session, closes the rooms
  // (room and module pointers become invalid), clears options. The singleton itself stays.
  virtual Result release() = 0;

  // Global options (EngineOption); the value is read or written during the call. 1008 for an
  // unknown key, a null pointer or a value out of range.
  virtual Result setOption(int key, const void* value) = 0;
  virtual Result getOption(int key, void* out) = 0;

  // Media encryption of the rooms joined from now on: 0 none, 1 SRTP, 2 SM4; 1008 otherwise.
  virtual Result setDataEncryptType(int type) = 0;

  // Room queries answered through the listener; each returns a call id (0 when not
  // initialised) that the answer carries.
  virtual uint32 getRoom(const RoomId& roomId) = 0;
  virtual uint32 findRooms() = 0;
  virtual uint32 scheduleRoom(const RoomInfo& room) = 0;
  virtual uint32 cancelRoom(const RoomId& roomId) = 0;
  virtual uint32 getUsersCount(const RoomId& roomId) = 0;

  virtual bool isInitialized() const = 0;

 protected:
  virtual ~IOVKEngine() {}
};

}  // namespace ovk
}  // namespace vexo
