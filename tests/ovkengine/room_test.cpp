// Rooms: join with password and lock, leave, close, kick out, room data with the host rules,
// client messages with the sender's id, connection troubles, and the call log.

#include "ovk_test_fixture.h"

namespace ovktest {
namespace {

class RoomTest : public EngineTest {};

TEST_F(RoomTest, ObtainGivesOneObjectPerId) {
  IRoom* a = IRoom::obtain("100");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(IRoom::obtain("100"), a);
  EXPECT_EQ(a->getRoomId(), "100");
  EXPECT_EQ(IRoom::obtain(""), nullptr);
  EXPECT_EQ(IRoom::obtain(std::string(129, 'x')), nullptr);
  a->release();
  deliver();
  IRoom* b = IRoom::obtain("100");
  ASSERT_NE(b, nullptr);
  b->release();
}

TEST_F(RoomTest, JoinOrderOfNotices) {
  test::addParticipant("200", "p1", "Pia");
  test::setRoomPassword("200", "pw");
  ASSERT_NE(joinRoom("200", "pw"), nullptr);
  // The join result comes first, then the room as it stands.
  const auto joinAt = std::find(rec.events.begin(), rec.events.end(), "onJoinResult:0");
  const auto userAt = std::find(rec.events.begin(), rec.events.end(), "onUserJoinNotify:p1:Pia");
  const auto camAt = std::find(rec.events.begin(), rec.events.end(), "onPublishCameraNotify:camera:p1:p1");
  ASSERT_NE(joinAt, rec.events.end());
  ASSERT_NE(userAt, rec.events.end());
  ASSERT_NE(camAt, rec.events.end());
  EXPECT_LT(joinAt, userAt);
  EXPECT_LT(userAt, camAt);
  EXPECT_EQ(IMUserManager::getUserManager(room)->getParticipantsCount(), 2u);
  EXPECT_EQ(room->getRoomStatus(), rs_joined);
}

struct JoinCase {
  const char* name;
  const char* roomPassword;
  bool locked;
  const char* given;
  int expected;
};

TEST_F(RoomTest, JoinChecksPasswordAndLock) {
  const JoinCase cases[] = {
      {"no password", "", false, "", kOk},
      {"right password", "s3cret", false, "s3cret", kOk},
      {"wrong password", "s3cret", false, "s3cret!", kErrWrongPassword},
      {"missing password", "s3cret", false, "", kErrWrongPassword},
      {"locked room", "", true, "", kErrRoomLocked},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string rid = "30" + std::to_string(n++);
    test::setRoomPassword(rid, c.roomPassword);
    test::setRoomLocked(rid, c.locked);
    rec.clear();
    ASSERT_NE(joinRoom(rid, c.given), nullptr) << c.name;
    EXPECT_TRUE(rec.has("onJoinResult:" + std::to_string(c.expected))) << c.name;
    EXPECT_EQ(room->getRoomStatus() == rs_joined, c.expected == kOk) << c.name;
    room->release();
    deliver();
  }
}

TEST_F(RoomTest, JoinRefusesBadArguments) {
  IRoom* r = IRoom::obtain("310");
  User me;
  EXPECT_EQ(r->join(me, "", 0), kErrInvalidParam);   // no user id
  me.userId = "me";
  EXPECT_EQ(r->join(me, "", 1), kErrInvalidParam);   // flags must be 0
  EXPECT_EQ(r->join(me, "", 0), kOk);
  EXPECT_EQ(r->join(me, "", 0), kErrInvalidStatus);
  EXPECT_EQ(r->leave(0), kOk);
  EXPECT_EQ(r->leave(0), kErrNotJoined);
  r->release();
}

TEST_F(RoomTest, HostOnlyRoomDataNeedsTheHost) {
  test::addParticipant("400", "p1", "Pia");
  ASSERT_NE(joinRoom("400"), nullptr);
  rec.clear();
  const char* keys[] = {"meeting_lecturer", "meeting_muteAudioAll", "meeting_forbiddenCameraAll", "meeting_lock",
                        "meeting_serverRecord"};
  // Nobody is host yet: host-only keys are refused, other keys pass.
  for (const char* k : keys) EXPECT_EQ(room->updateAppData(k, "true"), kErrNotPermitted) << k;
  EXPECT_EQ(room->updateAppData("meeting_host", "p1"), kErrNotPermitted);   // naming someone else
  EXPECT_EQ(room->updateAppData("meeting_focusVideo", "p1"), kOk);
  deliver();
  EXPECT_EQ(rec.with("onAppDataNotify:"), std::vector<std::string>{"onAppDataNotify:meeting_focusVideo=p1:me"});
  // The local user claims the empty host role; from then on its host writes pass.
  EXPECT_EQ(room->updateAppData("meeting_host", "me"), kOk);
  for (const char* k : keys) EXPECT_EQ(room->updateAppData(k, "false"), kOk) << k;
  // A participant who is not host is refused the same keys.
  for (const char* k : keys)
    EXPECT_EQ(test::participantDo("400", "p1", test::Action::WriteAppData, k, "true"), kErrNotPermitted) << k;
  EXPECT_EQ(test::participantDo("400", "p1", test::Action::WriteAppData, "meeting_host", "p1"), kErrNotPermitted);
  // Hand-over: the host names p1; then p1 may write and the local user may not.
  EXPECT_EQ(room->updateAppData("meeting_host", "p1"), kOk);
  EXPECT_EQ(room->getHostId(), "p1");
  EXPECT_EQ(room->updateAppData("meeting_muteAudioAll", "true"), kErrNotPermitted);
  EXPECT_EQ(test::participantDo("400", "p1", test::Action::WriteAppData, "meeting_muteAudioAll", "true"), kOk);
  rec.clear();
  deliver();
  const auto notes = rec.with("onAppDataNotify:");
  ASSERT_EQ(notes.size(), 8u);
  EXPECT_EQ(notes.front(), "onAppDataNotify:meeting_host=me:me");
  EXPECT_EQ(notes[6], "onAppDataNotify:meeting_host=p1:me");
  EXPECT_EQ(notes.back(), "onAppDataNotify:meeting_muteAudioAll=true:p1");   // the writer's id
  EXPECT_EQ(room->getAppData("meeting_muteAudioAll"), "true");
  EXPECT_EQ(room->getAppDataWriter("meeting_muteAudioAll"), "p1");
}

// The owner opens his room, hands the host role to a participant who stays, leaves and opens it
// again: his client announces him as host, as on every opening, and he is the host again, with
// the host's rights (renaming another participant). Nobody else takes the role that way.
TEST_F(RoomTest, TheOwnerTakesTheHostRoleBackWhenHeOpensHisRoomAgain) {
  test::addParticipant("405", "p1", "Pia");
  test::addParticipant("405", "p2", "Pablo");
  ASSERT_NE(joinRoom("405"), nullptr);
  ASSERT_EQ(room->updateAppData("meeting_host", "me"), kOk);
  ASSERT_EQ(room->updateAppData("meeting_host", "p1"), kOk);
  // Another participant cannot announce himself while p1 holds the role.
  EXPECT_EQ(test::participantDo("405", "p2", test::Action::WriteAppData, "meeting_host", "p2"), kErrNotPermitted);
  ASSERT_EQ(room->leave(0), kOk);
  deliver();
  EXPECT_EQ(room->getHostId(), "p1") << "the host stays with the participant who holds it";
  room->release();
  room = nullptr;
  deliver();

  ASSERT_NE(joinRoom("405"), nullptr);
  EXPECT_EQ(room->updateAppData("meeting_host", "me"), kOk) << "the owner's announcement was refused";
  EXPECT_EQ(room->getHostId(), "me");
  EXPECT_EQ(IMUserManager::getUserManager(room)->updateUserName("p1", "Pia Renamed"), kOk);
  EXPECT_EQ(IMUserManager::getUserManager(room)->getUser("p1").userName, "Pia Renamed");
  // The former host is a participant again: he can neither announce himself nor rename others.
  EXPECT_EQ(test::participantDo("405", "p1", test::Action::WriteAppData, "meeting_host", "p1"), kErrNotPermitted);
  EXPECT_EQ(room->getHostId(), "me");
}

TEST_F(RoomTest, RoomDataReachesALateJoiner) {
  test::addParticipant("410", "host", "Hal");
  test::setHost("410", "host");
  ASSERT_EQ(test::participantDo("410", "host", test::Action::WriteAppData, "meeting_lock", "false"), kOk);
  ASSERT_EQ(test::participantDo("410", "host", test::Action::WriteAppData, "meeting_lecturer", "host"), kOk);
  ASSERT_NE(joinRoom("410"), nullptr);
  EXPECT_EQ(rec.with("onAppDataNotify:"), (std::vector<std::string>{"onAppDataNotify:meeting_lock=false:host",
                                                                     "onAppDataNotify:meeting_lecturer=host:host"}));
  // Locking by the host keeps newcomers out.
  ASSERT_EQ(test::participantDo("410", "host", test::Action::WriteAppData, "meeting_lock", "true"), kOk);
  IRoom* other = IRoom::obtain("410");
  EXPECT_EQ(other, room);   // one object per id; a second client is not possible here
}

// Each value keeps the host of the moment it was written, so that a participant who joins after
// a hand-over can still tell the former host's rules from anybody's writes.
TEST_F(RoomTest, RoomDataKeepsTheHostOfItsWriting) {
  test::addParticipant("420", "host", "Hal");
  test::addParticipant("420", "guest", "Gus");
  ASSERT_EQ(test::participantDo("420", "host", test::Action::WriteAppData, "meeting_host", "host"), kOk);
  ASSERT_EQ(test::participantDo("420", "host", test::Action::WriteAppData, "meeting_muteAudioAll", "true"), kOk);
  ASSERT_EQ(test::participantDo("420", "guest", test::Action::WriteAppData, "meeting_focusVideo", "guest"), kOk);
  ASSERT_EQ(test::participantDo("420", "host", test::Action::WriteAppData, "meeting_host", "guest"), kOk);
  ASSERT_NE(joinRoom("420"), nullptr);
  struct Case {
    const char* key;
    const char* writer;
    const char* hostThen;
  } cases[] = {
      {"meeting_host", "host", "host"},   // the hand-over, written while "host" held the role
      {"meeting_muteAudioAll", "host", "host"},
      {"meeting_focusVideo", "guest", "host"},
      {"never_written", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(room->getAppDataWriter(c.key), c.writer);
    EXPECT_EQ(room->getAppDataHost(c.key), c.hostThen);
  }
  EXPECT_EQ(room->getHostId(), "guest");
  // The room's first host claimed the role while it had none.
  test::addParticipant("421", "first", "Fay");
  ASSERT_EQ(test::participantDo("421", "first", test::Action::WriteAppData, "meeting_host", "first"), kOk);
  room->release();
  room = nullptr;
  ASSERT_NE(joinRoom("421"), nullptr);
  EXPECT_EQ(room->getAppDataHost("meeting_host"), "");
}

// The host's mute-all and forbid-cameras rules close the participants' microphones and stop
// their cameras; lifting a rule gives back only what it took. A participant who had closed his
// own, or closed it again himself after taking it back, keeps it closed.
TEST_F(RoomTest, LiftingARuleGivesBackOnlyWhatItTook) {
  using test::Action;
  struct Case {
    const char* name;
    const char* key;
    bool microphone;  // the rule is about microphones (else cameras)
    std::vector<Action> before, during;  // the participant's own actions
    bool addedDuring;                    // joins while the rule holds
    bool onAfter;                        // microphone open / camera published after the lift
  } cases[] = {
      {"open microphone", "meeting_muteAudioAll", true, {}, {}, false, true},
      {"microphone closed by its owner", "meeting_muteAudioAll", true, {Action::CloseMicrophone}, {}, false, false},
      {"joined under the rule", "meeting_muteAudioAll", true, {}, {}, true, true},
      {"microphone taken back and closed again", "meeting_muteAudioAll", true, {},
       {Action::OpenMicrophone, Action::CloseMicrophone}, false, false},
      {"published camera", "meeting_forbiddenCameraAll", false, {}, {}, false, true},
      {"camera stopped by its owner", "meeting_forbiddenCameraAll", false, {Action::UnpublishCamera}, {}, false,
       false},
      {"camera taken back and stopped again", "meeting_forbiddenCameraAll", false, {},
       {Action::PublishCamera, Action::UnpublishCamera}, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rid = "45" + std::to_string(n++);
    // A bystander with everything open shows the rule itself took effect.
    test::addParticipant(rid, "other", "Olga");
    if (!c.addedDuring) test::addParticipant(rid, "p", "Pia");
    for (Action a : c.before) ASSERT_EQ(test::participantDo(rid, "p", a), kOk);
    ASSERT_NE(joinRoom(rid), nullptr);
    ASSERT_EQ(room->updateAppData("meeting_host", "me"), kOk);
    ASSERT_EQ(room->updateAppData(c.key, "true"), kOk);
    if (c.addedDuring) test::addParticipant(rid, "p", "Pia");
    for (Action a : c.during) ASSERT_EQ(test::participantDo(rid, "p", a), kOk);
    auto on = [&](const char* who) {
      test::ParticipantState st;
      EXPECT_TRUE(test::participantState(rid, who, st));
      return c.microphone ? st.microphone == ms_opened : st.cameraPublished;
    };
    EXPECT_FALSE(on("other")) << "the rule took nothing";
    EXPECT_FALSE(on("p"));
    ASSERT_EQ(room->updateAppData(c.key, "false"), kOk);
    EXPECT_TRUE(on("other")) << "the lift gave nothing back";
    EXPECT_EQ(on("p"), c.onAfter);
    room->release();
    room = nullptr;
    deliver();
  }
}

// Mute-all over each state a participant's microphone can be in: the rule closes only an open
// one, and its release gives back exactly that. A microphone the host had muted stays muted
// through both (it is silent already), one its owner had closed stays closed, and what the host
// sets under the rule is his to keep after it.
TEST_F(RoomTest, MuteAllGivesEachMicrophoneBackItsOwnState) {
  enum Host { kNone, kMute, kUnmute, kOpen, kOpenAndMute };
  struct Case {
    const char* name;
    bool closedByOwner;  // the participant closed his microphone before the rule
    Host before, during;  // the host's clicks on the participant's microphone
    MicrophoneStatus whileRuled, afterLift;
  } cases[] = {
      {"open", false, kNone, kNone, ms_closed, ms_opened},
      {"closed by its owner", true, kNone, kNone, ms_closed, ms_closed},
      {"muted by the host", false, kMute, kNone, ms_muted, ms_muted},
      {"muted by the host, given back by him under the rule", false, kMute, kUnmute, ms_opened, ms_opened},
      {"taken by the rule, opened and muted by the host under it", false, kNone, kOpenAndMute, ms_muted, ms_muted},
      {"taken by the rule, opened by the host under it", false, kNone, kOpen, ms_opened, ms_opened},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rid = "47" + std::to_string(n++);
    // A bystander with his microphone open shows the rule itself took effect.
    test::addParticipant(rid, "other", "Olga");
    test::addParticipant(rid, "p", "Pia");
    if (c.closedByOwner) { ASSERT_EQ(test::participantDo(rid, "p", test::Action::CloseMicrophone), kOk); }
    ASSERT_NE(joinRoom(rid), nullptr);
    ASSERT_EQ(room->updateAppData("meeting_host", "me"), kOk);
    IMAudio* audio = IMAudio::getAudio(room);
    auto host = [&](Host h) {
      if (h == kMute) { EXPECT_EQ(audio->muteRemoteMicrophone("p"), kOk); }
      if (h == kUnmute) { EXPECT_EQ(audio->unmuteRemoteMicrophone("p"), kOk); }
      if (h == kOpen || h == kOpenAndMute) { EXPECT_EQ(audio->openRemoteMicrophone("p"), kOk); }
      if (h == kOpenAndMute) { EXPECT_EQ(audio->muteRemoteMicrophone("p"), kOk); }
    };
    auto mic = [&](const char* who) {
      test::ParticipantState st;
      EXPECT_TRUE(test::participantState(rid, who, st));
      return st.microphone;
    };
    host(c.before);
    ASSERT_EQ(room->updateAppData("meeting_muteAudioAll", "true"), kOk);
    host(c.during);
    EXPECT_EQ(mic("other"), ms_closed) << "the rule took nothing";
    EXPECT_EQ(mic("p"), c.whileRuled);
    ASSERT_EQ(room->updateAppData("meeting_muteAudioAll", "false"), kOk);
    EXPECT_EQ(mic("other"), ms_opened) << "the lift gave nothing back";
    EXPECT_EQ(mic("p"), c.afterLift);
    // What the room's listeners heard of p agrees with his state.
    deliver();
    const auto heard = rec.with("onMicrophoneStatusNotify:");
    std::string last;
    for (const std::string& e : heard)
      if (e.size() > 2 && e.compare(e.size() - 2, 2, ":p") == 0) last = e;
    if (!last.empty()) { EXPECT_EQ(last, "onMicrophoneStatusNotify:" + std::to_string(int(c.afterLift)) + ":p"); }
    room->release();
    room = nullptr;
    deliver();
    rec.clear();
  }
}

TEST_F(RoomTest, KickOutAndCloseAreForTheHost) {
  test::addParticipant("500", "p1", "Pia");
  test::addParticipant("500", "p2", "Pablo");
  ASSERT_NE(joinRoom("500"), nullptr);
  EXPECT_EQ(room->kickoutUser(0, "p1"), kErrNotPermitted);
  EXPECT_EQ(room->close(), kErrNotPermitted);
  ASSERT_EQ(room->updateAppData("meeting_host", "me"), kOk);
  EXPECT_EQ(room->kickoutUser(0, "me"), kErrInvalidParam);
  EXPECT_EQ(room->kickoutUser(0, "nobody"), kErrUserNotFound);
  rec.clear();
  EXPECT_EQ(room->kickoutUser(0, "p1"), kOk);
  deliver();
  EXPECT_EQ(rec.with("onUserLeave"),
            (std::vector<std::string>{"onUserLeaveNotifyReason:808:p1", "onUserLeaveNotify:p1"}));
  EXPECT_TRUE(rec.has("onUnpublishCameraNotify:camera:p1"));
  test::ParticipantState st;
  EXPECT_FALSE(test::participantState("500", "p1", st));
  ASSERT_TRUE(test::participantState("500", "p2", st));
  EXPECT_EQ(room->close(), kOk);
  EXPECT_FALSE(test::participantState("500", "p2", st));
  EXPECT_EQ(room->getRoomStatus(), rs_left);
}

TEST_F(RoomTest, HostRemovesTheLocalUser) {
  test::addParticipant("510", "h", "Host");
  test::setHost("510", "h");
  test::addParticipant("510", "p", "Other");
  ASSERT_NE(joinRoom("510"), nullptr);
  EXPECT_EQ(test::participantDo("510", "p", test::Action::KickLocalUser), kErrNotPermitted);
  rec.clear();
  EXPECT_EQ(test::participantDo("510", "h", test::Action::KickLocalUser, "808"), kOk);
  EXPECT_TRUE(rec.events.empty());   // posted, not called
  deliver();
  EXPECT_EQ(rec.with("onLeaveIndication"), std::vector<std::string>{"onLeaveIndication:808:h"});
  EXPECT_EQ(room->getRoomStatus(), rs_left);
}

TEST_F(RoomTest, ClientMessagesCarryTheSender) {
  test::addParticipant("600", "p1", "Pia");
  ASSERT_NE(joinRoom("600"), nullptr);
  rec.clear();
  const std::string payload = "eyJjbWQiOjEwMX0=";
  ASSERT_EQ(test::participantDo("600", "p1", test::Action::SendPublicData, payload), kOk);
  ASSERT_EQ(test::participantDo("600", "p1", test::Action::SendPrivateData, "x"), kOk);
  deliver();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onPublicData:" + payload + ":p1:nul", "onPrivateData:x:p1"}));
  // The local user's messages reach the participants with the local id.
  EXPECT_EQ(room->sendPublicData("hello", 5), kOk);
  EXPECT_EQ(room->sendPrivateData("psst", 4, "p1"), kOk);
  EXPECT_EQ(room->sendPrivateData("psst", 4, "ghost"), kErrUserNotFound);
  EXPECT_EQ(room->sendPublicData(nullptr, 3), kErrInvalidParam);
  const std::string big(70000, 'x');
  EXPECT_EQ(room->sendPublicData(big.data(), uint32(big.size())), kErrInvalidParam);
  test::ParticipantState st;
  ASSERT_TRUE(test::participantState("600", "p1", st));
  EXPECT_EQ(st.inbox, (std::vector<std::string>{"public_data:me:hello", "private_data:me:psst"}));
}

TEST_F(RoomTest, ConnectionStatusSequenceFollowsTheClock) {
  ASSERT_NE(joinRoom("700"), nullptr);
  rec.clear();
  ASSERT_EQ(test::injectConnectionStatus("700", {cns_connecting, cns_reconnected}, 3000), kOk);
  test::advance(0);
  deliver();
  EXPECT_EQ(rec.with("onConnectionStatus"), std::vector<std::string>{"onConnectionStatus:1"});
  test::advance(2999);
  deliver();
  EXPECT_EQ(rec.with("onConnectionStatus").size(), 1u);
  test::advance(1);
  deliver();
  EXPECT_EQ(rec.with("onConnectionStatus"), (std::vector<std::string>{"onConnectionStatus:1", "onConnectionStatus:2"}));
}

TEST_F(RoomTest, OutgoingInviteNoticeCarriesTheRealRoomId) {
  EXPECT_EQ(test::injectOutgoingInviteStatus("710", oit_sip, "7100001", "sip:desk@example.test", ogs_connected, "ok"),
            kErrNotJoined);
  ASSERT_NE(joinRoom("710"), nullptr);
  rec.clear();
  ASSERT_EQ(test::injectOutgoingInviteStatus("710", oit_sip, "7100001", "sip:desk@example.test", ogs_connected, "ok"),
            kOk);
  EXPECT_TRUE(rec.events.empty());
  deliver();
  EXPECT_EQ(rec.events,
            std::vector<std::string>{"onOutgoingInviteStatusNotify:1:7100001:sip:desk@example.test:2:ok"});
}

TEST_F(RoomTest, OptionsOfTheRoom) {
  IRoom* r = IRoom::obtain("800");
  const bool tls = true;
  const int rejoin = 30, badRate = 0;
  EXPECT_EQ(r->setOption(ro_media_use_tls, &tls), kOk);
  EXPECT_EQ(r->setOption(ro_audio_codec, std::string("opus")), kOk);
  EXPECT_EQ(r->setOption(ro_audio_codec, std::string("mp3")), kErrInvalidParam);
  EXPECT_EQ(r->setOption(ro_room_rejoin_timeout, &rejoin), kOk);
  EXPECT_EQ(r->setOption(ro_screen_frame_rate, &badRate), kErrInvalidParam);
  EXPECT_EQ(r->setOption(99, &rejoin), kErrInvalidParam);
  EXPECT_EQ(r->setOption(ro_media_use_tls, static_cast<const void*>(nullptr)), kErrInvalidParam);
  EXPECT_EQ(r->getOption(ro_room_rejoin_timeout), "30");
  EXPECT_EQ(r->getOption(ro_audio_codec), "opus");
  EXPECT_EQ(r->getOption(ro_media_use_tls), "true");
  EXPECT_EQ(r->getOption(ro_screen_frame_rate), "");
  r->setStopErrorIgnorable(true);
  EXPECT_TRUE(r->isStopErrorIgnorable());
  r->release();
}

TEST_F(RoomTest, CallLogRecordsCallsWithArgumentsAndHidesSecrets) {
  test::clearCallLog();
  test::setRoomPassword("900", "pw-9");
  ASSERT_NE(joinRoom("900", "pw-9"), nullptr);
  room->updateAppData("k", "v");
  const auto joins = test::callsNamed("IRoom::join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_NE(joins[0].args.find("userId=\"me\""), std::string::npos);
  EXPECT_NE(joins[0].args.find("password=***"), std::string::npos);
  EXPECT_EQ(joins[0].args.find("pw-9"), std::string::npos);
  const auto writes = test::callsNamed("IRoom::updateAppData");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].args, "key=\"k\", value=\"v\"");
  bool sawListener = false;
  for (const auto& c : test::callLog()) sawListener = sawListener || c.name == "IRoom::setListener";
  EXPECT_TRUE(sawListener);
  for (const auto& c : test::callLog()) EXPECT_EQ(c.args.find("token-123"), std::string::npos);
}

TEST_F(RoomTest, ForcedResultsReplaceAnswers) {
  test::forceResult("IRoom::join", kErrConnection);
  IRoom* r = IRoom::obtain("950");
  User me;
  me.userId = "me";
  EXPECT_EQ(r->join(me, "", 0), kErrConnection);
  test::forceResult("onJoinResult", kErrConnection);
  rec.clear();
  r->setListener(&rec);
  EXPECT_EQ(r->join(me, "", 0), kOk);
  deliver();
  EXPECT_TRUE(rec.has("onJoinResult:1040"));
  EXPECT_EQ(r->join(me, "", 0), kOk);   // both forced results were used up
  deliver();
  EXPECT_TRUE(rec.has("onJoinResult:0"));
  r->release();
}

TEST_F(RoomTest, ReleaseDropsQueuedCallbacks) {
  test::addParticipant("960", "p1", "Pia");
  IRoom* r = IRoom::obtain("960");
  r->setListener(&rec);
  User me;
  me.userId = "me";
  ASSERT_EQ(r->join(me, "", 0), kOk);
  EXPECT_GT(test::pendingCallbacks(), 0);
  r->release();
  deliver();
  EXPECT_TRUE(rec.with("onJoinResult").empty());
  EXPECT_EQ(test::pendingCallbacks(), 0);
}

}  // namespace
}  // namespace ovktest
