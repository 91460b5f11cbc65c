/*
 * Turns plain C calls into calls on an IKpxWriter. Each call after creation takes the address of
 * the caller's writer pointer, resolves it through handle(), turns C strings into std::string
 * through text(), and packs codec or layout parameters into one string with an IKpxFile helper. No
 * state is kept here, so everything lives in the writer between create and destroy. Where a
 * function returns int, -1 answers a null handle and any other result is the writer's own.
 */
#include "kpx_writer_api.h"

#include <string>

namespace {
// Texts are outside the contract when null; an empty text is passed instead of crashing.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
// Covers both a null address and an address holding a null pointer, so the callers need a single
// test.
IKpxWriter* handle(IKpxWriter** h) { return h ? *h : nullptr; }
}  // namespace

extern "C" {

// A null path reaches the factory as an empty one. The factory hands out the file interface, hence
// the cast to the writer side; null comes back when it makes nothing.
IKpxWriter* kpx_writer_create(const char* path, bool isMemory) {
  IKpxFile* f = KpxFile_create(text(path), false, isMemory);
  return f ? dynamic_cast<IKpxWriter*>(f) : nullptr;
}

// The caller's variable keeps its old value, so the caller must clear it or stop using it:
// handle() recognises only null.
void kpx_writer_destroy(IKpxWriter** h) {
  if (IKpxWriter* w = handle(h)) IKpxWriter::destroy(w);
}

int kpx_writer_addMetaData(IKpxWriter** h, const char* tag, const char* value) {
  IKpxWriter* w = handle(h);
  return w ? w->addMetaData(text(tag), text(value)) : -1;
}

// audioCodec is cast without a range check and must be a value of vexo::ovk::AudioCodec. data and
// length go to the writer as they came.
int kpx_writer_addMediaData(IKpxWriter** h, const char* mid, int mediaType, const uint8_t* data, uint32_t length,
                            int audioCodec) {
  IKpxWriter* w = handle(h);
  return w ? w->addMediaData(text(mid), mediaType, data, length, IKpxFile::audioparm2string(static_cast<vexo::ovk::AudioCodec>(audioCodec))) : -1;
}

// The unnamed int is accepted but not used; videoparm2string gets a fixed 0 in fourth place
// instead.
int kpx_writer_addMediaData2(IKpxWriter** h, const char* mid, int mediaType, const uint8_t* data, uint32_t length,
                             int videoCodec, uint16_t width, uint16_t height, int, bool keyFrame) {
  IKpxWriter* w = handle(h);
  return w ? w->addMediaData(text(mid), mediaType, data, length,
                             IKpxFile::videoparm2string(static_cast<vexo::ovk::VideoCodec>(videoCodec), width, height, 0, keyFrame))
           : -1;
}

// In this and the next three functions the literal names the kind of layout entry, and the helper
// of the matching name builds its parameter string.
int kpx_writer_addUiLayout_videomerge(IKpxWriter** h, uint16_t width, uint16_t height) {
  IKpxWriter* w = handle(h);
  return w ? w->addUiLayout("mergeview", IKpxFile::mergeview2string(width, height)) : -1;
}

int kpx_writer_addUiLayout_videoadd(IKpxWriter** h, const char* id, uint16_t index, float x, float y, float wd,
                                    float hg) {
  IKpxWriter* w = handle(h);
  return w ? w->addUiLayout("video-add", IKpxFile::videoadd2string(text(id), index, x, y, wd, hg)) : -1;
}

int kpx_writer_addUiLayout_videotype(IKpxWriter** h, const char* id, uint16_t type) {
  IKpxWriter* w = handle(h);
  return w ? w->addUiLayout("video-type", IKpxFile::videotype2string(text(id), type)) : -1;
}

int kpx_writer_addUiLayout_videormv(IKpxWriter** h, const char* id) {
  IKpxWriter* w = handle(h);
  return w ? w->addUiLayout("video-rmv", IKpxFile::videormv2string(text(id))) : -1;
}

int kpx_writer_addMid2Ssrc(IKpxWriter** h, const char* mid, uint32_t ssrc, const char* info) {
  IKpxWriter* w = handle(h);
  return w ? w->addMid2Ssrc(text(mid), ssrc, text(info)) : -1;
}

int kpx_writer_setMediaFormat(IKpxWriter** h, unsigned index, int format) {
  IKpxWriter* w = handle(h);
  return w ? w->setMediaFormat(index, format) : -1;
}

int setAudioMixed(IKpxWriter** h, bool mixed, bool aacEncoded) {
  IKpxWriter* w = handle(h);
  return w ? w->setAudioMixed(mixed, aacEncoded) : -1;
}

// Only whether maxWxH is nonzero is passed on: 0 gives false, 921600 gives true.
int setRecScrnMwh(IKpxWriter** h, unsigned maxWxH) {
  IKpxWriter* w = handle(h);
  return w ? w->setRecScrnMwh(maxWxH != 0) : -1;
}
}
