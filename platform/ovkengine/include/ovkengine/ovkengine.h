#pragma once
// The meeting engine: include this one header for everything the client uses.
//
// This engine is an in-process simulation of a meeting server and its participants; it
// needs no network and no media devices. What it does where the client's needs leave room:
// - Callbacks: every listener call is posted to the Qt event loop of the thread that called
//   IOVKEngine::init and runs after the engine call that caused it has returned; a listener
//   is read when the callback runs, and nothing of a room arrives after its release.
// - Room data: the writer of a value is read with IRoom::getAppDataWriter(key) and the host of
//   the moment it was written with IRoom::getAppDataHost(key) (during the notice: that notice's).
//   The host-only keys follow the rules in ovk_room.h.
// - Ids: a participant's camera is "camera:<user id>", a published screen "screen:<user id>";
//   the local cameras keep their device ids ("local-camera-0").
// - Result codes and their texts: ResultCode in ovk_types.h, IOVKEngine::getErrorMessage.
// - Media: cameras, screens and the RTSP client deliver a generated moving picture that
//   carries the participant's name (I420, about 15 frames a second); audio levels and
//   statistics are generated and change over time. FakeVideoCapturer::InputFrame is the
//   frame input of a camera fed by the client.
// - Recordings are real files: IMStreamExporter writes .kpx recordings of the participants'
//   pictures and tones (converted by Kelpin) or pushes them mixed over RTMP, and
//   IOVKScreenRecorder writes MP4 (MP3) files of the screen. IMLocalRecord encodes nothing
//   and answers 1001, so that no recording is reported that does not exist.
// - Demo: OVK_DEMO_PARTICIPANTS=<n> puts n simulated participants into every joined room
//   (ovk_test_control.h, which also drives the simulation in tests).

#include "ovkengine/ovk_capture.h"
#include "ovkengine/ovk_engine.h"
#include "ovkengine/ovk_modules.h"
#include "ovkengine/ovk_render.h"
#include "ovkengine/ovk_room.h"
#include "ovkengine/ovk_types.h"
