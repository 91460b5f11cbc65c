// The chat module: public and private messages, checked for size and addressee before the
// room carries them.

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

Result ChatImpl::sendPublicMessage(const std::string& text) {
  LOCK_AND_LOG("IMChat::sendPublicMessage", Args().s("text", text).str());
  if (!room->joined()) return kErrNotJoined;
  if (text.empty() || text.size() > kMaxTextBytes) return kErrInvalidParam;
  for (SimUser& u : room->server().users)
    if (!u.local) u.inbox.push_back("chat:" + room->selfId() + ":" + text);
  return kOk;
}

Result ChatImpl::sendPrivateMessage(const std::string& text, const UserId& to) {
  LOCK_AND_LOG("IMChat::sendPrivateMessage", Args().s("text", text).s("to", to).str());
  if (!room->joined()) return kErrNotJoined;
  if (text.empty() || text.size() > kMaxTextBytes || to == room->selfId()) return kErrInvalidParam;
  SimUser* u = room->server().find(to);
  if (!u) return kErrUserNotFound;
  u->inbox.push_back("private_chat:" + room->selfId() + ":" + text);
  return kOk;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
