// The participants module: the users of the joined room as the server lists them, the self
// user's name and data, and the listener told when they change.

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

// Answers questions about the joined room's users from the server's list and changes names and
// user data there. The self user is held twice, in the room and in the server's list, so updates
// write both copies, and reads prefer the server's entry and fall back on the room's. A name
// change is told to the listener, while a change of user data is not.
Result UserManagerImpl::updateUserName(const UserId& userId, const String& name) {
  LOCK_AND_LOG("IMUserManager::updateUserName", Args().s("userId", userId).s("name", name).str());
  if (!room->joined()) return kErrNotJoined;
  if (name.empty() || name.size() > kMaxNameBytes) return kErrInvalidParam;
  ServerRoom& s = room->server();
  SimUser* u = s.find(userId);
  if (!u) return kErrUserNotFound;
  // Users may rename themselves; renaming anyone else takes the host.
  if (!u->local && s.hostId != room->selfId()) return kErrNotPermitted;
  u->user.userName = name;
  if (u->local) room->self.userName = name;
  // The listener call is posted with its own copy of the user, so it does not depend on the list
  // entry still being there.
  const User user = u->user;
  room->notifyUsers([user](IListener* l) { l->onUserUpdateNotify(user); });
  return kOk;
}

// The fallback lets the self user be found while the server does not list it. An unknown or empty
// id gives a blank User, not an error.
User UserManagerImpl::getUser(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMUserManager::getUser", Args().s("userId", userId).str());
  if (const SimUser* u = room->server().find(userId)) return u->user;
  if (!userId.empty() && userId == room->self.userId) return room->self;
  return User();
}

User UserManagerImpl::getSelfUser() {
  LOCK_AND_LOG_VOID("IMUserManager::getSelfUser", "");
  if (const SimUser* u = room->selfUser()) return u->user;
  return room->self;
}

UserId UserManagerImpl::getSelfUserId() {
  LOCK_AND_LOG_VOID("IMUserManager::getSelfUserId", "");
  return room->self.userId;
}

Result UserManagerImpl::updateSelfUserData(const String& userData) {
  LOCK_AND_LOG("IMUserManager::updateSelfUserData", Args().s("userData", userData).str());
  if (!room->joined()) return kErrNotJoined;
  // Empty data is accepted, unlike an empty name, and clears what was there.
  if (userData.size() > kMaxTextBytes) return kErrInvalidParam;
  room->self.userData = userData;
  if (SimUser* u = room->selfUser()) u->user.userData = userData;
  return kOk;
}

uint32 UserManagerImpl::getParticipantsCount() {
  LOCK_AND_LOG_VOID("IMUserManager::getParticipantsCount", "");
  return room->joined() ? uint32(room->server().users.size()) : 0;
}

// Count is the page size going in and the number delivered coming out. With 5 users, begin 3 and
// count 10, two users are added and count becomes 2.
Result UserManagerImpl::getParticipants(uint32 begin, uint32& count, std::vector<User>& list) {
  LOCK_AND_LOG("IMUserManager::getParticipants", Args()("begin", begin)("count", count).str());
  if (!room->joined()) {
    count = 0;
    return kErrNotJoined;
  }
  const auto& users = room->server().users;
  uint32 filled = 0;
  // Users are appended, so entries already in list stay. A begin past the end adds none and still
  // gives kOk.
  for (uint32 i = begin; i < users.size() && filled < count; ++i, ++filled) list.push_back(users[i].user);
  count = filled;
  return kOk;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
