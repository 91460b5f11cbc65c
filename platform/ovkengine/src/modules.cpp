// The getters that hand a caller a room's modules, and the publish options a camera is published
// with. Each module lives in its own file (module_users.cpp, module_audio.cpp, module_video.cpp,
// module_screen.cpp, module_chat.cpp, module_whiteboard.cpp, module_remote_control.cpp,
// module_record_export.cpp); what they share is in module_support.h.

#include "room_impl.h"

namespace vexo {
namespace ovk {

// ---- module getters ---------------------------------------------------------------------------

IMUserManager* IMUserManager::getUserManager(IRoom* room) { return room ? &sim::roomFrom(room)->users : nullptr; }
IMAudio* IMAudio::getAudio(IRoom* room) { return room ? &sim::roomFrom(room)->audio : nullptr; }
IMVideo* IMVideo::getVideo(IRoom* room) { return room ? &sim::roomFrom(room)->video : nullptr; }
IMScreen* IMScreen::getScreen(IRoom* room) { return room ? &sim::roomFrom(room)->screen : nullptr; }
IMChat* IMChat::getChat(IRoom* room) { return room ? &sim::roomFrom(room)->chat : nullptr; }
IMWhiteboard* IMWhiteboard::getWhiteboard(IRoom* room) { return room ? &sim::roomFrom(room)->board : nullptr; }
IRemoteCtrl* IRemoteCtrl::getRemoteCtrlModule(IRoom* room) { return room ? &sim::roomFrom(room)->remote : nullptr; }
IMLocalRecord* IMLocalRecord::getRecord(IRoom* room) { return room ? &sim::roomFrom(room)->record : nullptr; }
IMStreamExporter* IMStreamExporter::getExporter(IRoom* room) { return room ? &sim::roomFrom(room)->exporter : nullptr; }

int PublishVideoOptions::setStreamOptions(StreamType type, const CameraCapability& capability, VideoCodec codec) {
  if (capability.width <= 0 || capability.height <= 0 || capability.maxFPS <= 0 || capability.width > 7680 ||
      capability.height > 4320 || codec < vp8 || codec > i420 || (type != st_main && type != st_small))
    return kErrInvalidParam;
  for (StreamOption& o : streams) {
    if (o.type == type) {
      o.capability = capability;
      o.codec = codec;
      return kOk;
    }
  }
  StreamOption o;
  o.type = type;
  o.capability = capability;
  o.codec = codec;
  streams.push_back(o);
  return kOk;
}

}  // namespace ovk
}  // namespace vexo
