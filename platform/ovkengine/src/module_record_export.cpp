// The local recording and stream export modules: a local record (the simulated engine encodes
// none), and exporters that mix the room's video into a file or a live stream with a layout of
// views.

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

Result LocalRecordImpl::startRecord(const std::string& path) {
  LOCK_AND_LOG("IMLocalRecord::startRecord", Args().s("path", path).str());
  if (path.empty()) return kErrInvalidParam;
  if (!room->joined()) return kErrNotJoined;
  return kErrFailed;   // the simulated engine encodes no media
}

Result LocalRecordImpl::stopRecord() {
  LOCK_AND_LOG("IMLocalRecord::stopRecord", "");
  return kErrInvalidStatus;
}

Result MixLayoutImpl::removeView(const DeviceId& deviceId) {
  LOCK_AND_LOG_VOID("IMixLayout::removeView", Args().s("deviceId", deviceId).str());
  const size_t before = views.size();
  views.erase(std::remove_if(views.begin(), views.end(), [&](const MixLayoutView& v) { return v.deviceId == deviceId; }),
              views.end());
  if (views.size() == before) return kErrDeviceNotFound;
  if (media) media->setLayout(views);
  return kOk;
}

std::vector<MixLayoutView> MixLayoutImpl::getViews() {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  return views;
}

static bool validParams(const ExportVideoParams& p) {
  return p.width > 0 && p.height > 0 && p.width <= 7680 && p.height <= 4320 && p.bitrate >= 0 && p.frameRate >= 0 &&
         p.frameRate <= 60;
}

Result ExporterImpl::exportToFile(std::string& exporterId, const std::string& path, const ExportVideoParams& params) {
  LOCK_AND_LOG("IMStreamExporter::exportToFile",
               Args().s("path", path)("width", params.width)("height", params.height).str());
  if (!room->joined()) return kErrNotJoined;
  if (path.empty() || !validParams(params)) return kErrInvalidParam;
  if (exports.size() >= kMaxExports) return kErrNoCapacity;
  auto st = std::make_unique<ExportState>();
  st->media = std::make_unique<MediaExport>(room->getRoomId(), params);
  if (st->media->startFile(path) != kOk) return kErrFailed;   // the file cannot be created there
  st->layout.media = st->media.get();
  exporterId = "export-" + std::to_string(nextId++);
  st->info.exporterId = exporterId;
  st->info.target = path;
  st->info.state = kExportRunning;
  st->params = params;
  exports[exporterId] = std::move(st);
  return kOk;
}

Result ExporterImpl::exportToRtmp(std::string& exporterId, const std::string& url, const ExportVideoParams& params,
                                  ResultFunction onResult) {
  LOCK_AND_LOG("IMStreamExporter::exportToRtmp",
               Args().s("url", loggableUrl(url))("width", params.width)("height", params.height).str());
  if (!room->joined()) return kErrNotJoined;
  const bool rtmp = url.rfind("rtmp://", 0) == 0 || url.rfind("rtmps://", 0) == 0;
  if (!rtmp || url.size() <= 8 || !validParams(params)) return kErrInvalidParam;
  if (exports.size() >= kMaxExports) return kErrNoCapacity;
  exporterId = "export-" + std::to_string(nextId++);
  ExporterInfo info;
  info.exporterId = exporterId;
  info.target = url;
  if (auto forced = c.takeForced("exportToRtmp.result")) {
    // A result the test control dictates: the export keeps its state and pushes nothing.
    const Result outcome = *forced;
    if (outcome == kOk) {
      auto st = std::make_unique<ExportState>();
      st->info = info;
      st->info.state = kExportRunning;
      st->params = params;
      exports[exporterId] = std::move(st);
      info.state = kExportRunning;
    } else {
      info.state = kExportFailed;
    }
    if (onResult) room->post([onResult, outcome, info] { onResult(outcome, info); });
    return kOk;
  }
  auto st = std::make_unique<ExportState>();
  st->info = info;
  st->params = params;
  st->media = std::make_unique<MediaExport>(room->getRoomId(), params);
  st->layout.media = st->media.get();
  // The outcome comes from the worker once the server answered; it reaches the caller on the
  // engine's thread, unless the export was stopped or its room released meanwhile. A failed
  // export is forgotten, so that it holds no place.
  const RoomId roomId = room->getRoomId();
  st->media->startLive(url, [roomId, info, onResult](int outcome) {
    Core::get().post(nullptr, [roomId, info, onResult, outcome] {
      Core& core = Core::get();
      ExporterInfo done = info;
      std::unique_ptr<ExportState> failed;
      {
        std::lock_guard<std::recursive_mutex> lock(core.mu);
        auto r = core.rooms.find(roomId);
        if (r == core.rooms.end() || !r->second->alive) return;
        auto& exports = r->second->exporter.exports;
        auto it = exports.find(info.exporterId);
        if (it == exports.end()) return;
        done.state = outcome == kOk ? kExportRunning : kExportFailed;
        it->second->info.state = done.state;
        if (outcome != kOk) {
          failed = std::move(it->second);
          exports.erase(it);
        }
      }
      failed.reset();
      if (onResult) onResult(outcome, done);
    });
  });
  exports[exporterId] = std::move(st);
  return kOk;
}

Result ExporterImpl::attachUser(const std::string& exporterId, const UserId& userId) {
  LOCK_AND_LOG("IMStreamExporter::attachUser", Args().s("exporterId", exporterId).s("userId", userId).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return kErrDeviceNotFound;
  if (userId != OVK_userId_allUser && !room->server().find(userId)) return kErrUserNotFound;
  it->second->users.insert(userId);
  if (it->second->media) it->second->media->attach(userId);
  return kOk;
}

Result ExporterImpl::setLayout(const std::string& exporterId, const std::vector<MixLayoutView>& views) {
  LOCK_AND_LOG("IMStreamExporter::setLayout", Args().s("exporterId", exporterId)("views", views.size()).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return kErrDeviceNotFound;
  for (const MixLayoutView& v : views) {
    const float eps = 0.001f;
    if (v.left < -eps || v.top < -eps || v.width <= 0 || v.height <= 0 || v.left + v.width > 1 + eps ||
        v.top + v.height > 1 + eps)
      return kErrInvalidParam;
  }
  it->second->layout.views = views;
  if (it->second->media) it->second->media->setLayout(views);
  return kOk;
}

IMixLayout* ExporterImpl::getLayout(const std::string& exporterId) {
  LOCK_AND_LOG_VOID("IMStreamExporter::getLayout", Args().s("exporterId", exporterId).str());
  auto it = exports.find(exporterId);
  return it == exports.end() ? nullptr : &it->second->layout;
}

Result ExporterImpl::enableExport(const std::string& exporterId, bool enable) {
  LOCK_AND_LOG("IMStreamExporter::enableExport", Args().s("exporterId", exporterId)("enable", enable).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return kErrDeviceNotFound;
  it->second->info.state = enable ? kExportRunning : kExportPaused;
  if (it->second->media) it->second->media->setEnabled(enable);
  return kOk;
}

Result ExporterImpl::stopExport(const std::string& exporterId) {
  std::unique_ptr<ExportState> ended;
  {
    LOCK_AND_LOG("IMStreamExporter::stopExport", Args().s("exporterId", exporterId).str());
    auto it = exports.find(exporterId);
    if (it == exports.end()) return kErrDeviceNotFound;
    ended = std::move(it->second);
    exports.erase(it);
  }
  // Ending the export joins its worker, which a push still connecting finishes by posting its
  // outcome, and posting takes the engine's lock: it is ended with the lock released. The file
  // is complete (or the stream ended) when this returns.
  ended.reset();
  return kOk;
}

int ExporterImpl::queryExport(std::string exporterId) {
  LOCK_AND_LOG_VOID("IMStreamExporter::queryExport", Args().s("exporterId", exporterId).str());
  auto it = exports.find(exporterId);
  if (it == exports.end()) return -1;
  if (it->second->media && it->second->media->failed()) return 4;
  return it->second->info.state;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
