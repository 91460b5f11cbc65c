/*
 * Lets plain C callers drive an IKpx2Player through the address of their handle variable. Each
 * call resolves the handle first; a null address or null handle makes it do nothing or answer
 * false, otherwise the player's own answer is passed back. Text arguments are checked for null and
 * turned into std::string, and integer codes are cast to the player's enums. A caller creates the
 * player, sets outputs and options, starts the transfer and finally destroys the handle.
 */
#include "kpx_player_api.h"

#include <string>

#include "kpx2player.h"

namespace {
// The converter behind the caller's handle variable, or null.
IKpx2Player* handle(IKpx2Player** h) { return h ? *h : nullptr; }
}  // namespace

extern "C" {

// Null comes back for a null path; otherwise the answer is whatever IKpx2Player::create gives, so
// check it before use.
IKpx2Player* kpx_player_create(const char* path, bool isMemory) {
  if (!path) return nullptr;
  return IKpx2Player::create(std::string(path), isMemory);
}

void kpx_player_cancel(IKpx2Player** h) {
  if (IKpx2Player* p = handle(h)) p->cancel();
}

// The caller's variable keeps the old pointer, so the caller must clear it and not pass it to any
// function here again.
void kpx_player_destroy(IKpx2Player** h) {
  if (IKpx2Player* p = handle(h)) IKpxTransfer::destroy(p);
}

// False means either no player or no running transfer.
bool kpx_player_isTransferring(IKpx2Player** h) {
  IKpx2Player* p = handle(h);
  return p && p->isTransferring();
}

void kpx_player_setUserData(IKpx2Player** h, void* userData) {
  if (IKpx2Player* p = handle(h)) p->setUserData(userData);
}

// The order of the tests matters: path is checked before std::string is built from it, which must
// not happen with null.
bool kpx_player_setOutputFile(IKpx2Player** h, const char* path, bool audioOnly) {
  IKpx2Player* p = handle(h);
  return p && path && p->setOutputFile(std::string(path), audioOnly);
}

bool kpx_player_setOutputRtmp(IKpx2Player** h, const char* url) {
  IKpx2Player* p = handle(h);
  return p && url && p->setOutputRtmp(std::string(url));
}

bool kpx_player_setOutputRawf(IKpx2Player** h, const char* path, bool audio) {
  IKpx2Player* p = handle(h);
  return p && path && p->setOutputRawf(std::string(path), audio);
}

bool kpx_player_setVideoCrop(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setVideoCrop(on);
}

bool kpx_player_setTimestamp(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setTimestamp(on);
}

bool kpx_player_setMixSoleVideo(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setMixSoleVideo(on);
}

bool kpx_player_setScaleScreenv(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setScaleScreenv(on);
}

bool kpx_player_setScreenAsMain(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setScreenAsMain(on);
}

bool kpx_player_setViewsBgImage(IKpx2Player** h, const char* imagePath) {
  IKpx2Player* p = handle(h);
  return p && imagePath && p->setViewsBgImage(std::string(imagePath));
}

bool kpx_player_setVideoBgImage(IKpx2Player** h, const char* imagePath) {
  IKpx2Player* p = handle(h);
  return p && imagePath && p->setVideoBgImage(std::string(imagePath));
}

bool kpx_player_setVideoBitrate(IKpx2Player** h, int bitrate) {
  IKpx2Player* p = handle(h);
  return p && p->setVideoBitrate(bitrate);
}

bool kpx_player_setCodecThreadNum(IKpx2Player** h, int count) {
  IKpx2Player* p = handle(h);
  return p && p->setCodecThreadNum(count);
}

bool kpx_player_setVideoKeyframeSpan(IKpx2Player** h, int ms) {
  IKpx2Player* p = handle(h);
  return p && p->setVideoKeyframeSpan(ms);
}

bool kpx_player_setViewsBgColor(IKpx2Player** h, unsigned rgba) {
  IKpx2Player* p = handle(h);
  return p && p->setViewsBgColor(rgba);
}

// The number is cast without a range check, so it must be a value of VideoCodec.
bool kpx_player_setOutputVCodec(IKpx2Player** h, int codec) {
  IKpx2Player* p = handle(h);
  return p && p->setOutputVCodec(static_cast<vexo::ovk::VideoCodec>(codec));
}

// The description is passed by pointer so that null can be refused before it is read.
bool kpx_player_setOutputACodec(IKpx2Player** h, const vexo::ovk::AudioCodecInst* codec) {
  IKpx2Player* p = handle(h);
  return p && codec && p->setOutputACodec(*codec);
}

bool kpx_player_setMostCompatibility(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setMostCompatibility(on);
}

bool kpx_player_setVideoCombinedData(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setVideoCombinedData(on);
}

// Container and codec are fixed here to mp4 and aacAloneCodec(); the caller only chooses on or
// off.
bool kpx_player_setAudioAloneOutput(IKpx2Player** h, bool on) {
  IKpx2Player* p = handle(h);
  return p && p->setAudioAloneOutput(on, mp4, CKpx2Player::aacAloneCodec());
}

// Both numbers are cast unchecked. Type 0 with media 2 names the same place as setOutputFile
// without audioOnly.
bool kpx_player_addOutput(IKpx2Player** h, const char* name, int outputType, int outputMedia) {
  IKpx2Player* p = handle(h);
  return p && name &&
         p->addOutput(std::string(name), static_cast<OutputType>(outputType), static_cast<OutputMedia>(outputMedia));
}

// Type and media must match those of the output: one set by setOutputFile with audioOnly is freed
// with type 0 and media 0.
bool kpx_player_removeOutput(IKpx2Player** h, int outputType, int outputMedia) {
  IKpx2Player* p = handle(h);
  return p && p->removeOutput(static_cast<OutputType>(outputType), static_cast<OutputMedia>(outputMedia));
}

// The plain function pointer is captured by value, so the wrapper stays usable after this call
// returns. A null progress leaves the callback empty, and the transfer is started all the same.
bool kpx_player_transfer(IKpx2Player** h, TransferProgressCb progress, int cpuLevel) {
  IKpx2Player* p = handle(h);
  if (!p) return false;
  IKpxTransfer::ProgressCb cb;
  if (progress) cb = [progress](void* userData, int percent) { progress(userData, percent); };
  return p->transfer(std::move(cb), cpuLevel);
}

}  // extern "C"
