/*
 * Declares the exported C-linkage calls for writing a recording. kpx_writer_create gives a writer
 * pointer, the adding and setting calls take the address of the variable that holds it, and
 * kpx_writer_destroy ends its use. C linkage leaves no room for overloads, so each variant needs a
 * name of its own, and a renamed function no longer links with programs built against the old
 * name.
 */
#pragma once
// Plain functions for programs that write recordings through a handle.
#include <cstdint>

#include "IKpxFile.h"

extern "C" {
BRISEL_API IKpxWriter* kpx_writer_create(const char* path, bool isMemory);
BRISEL_API void kpx_writer_destroy(IKpxWriter** h);
BRISEL_API int kpx_writer_addMetaData(IKpxWriter** h, const char* tag, const char* value);
BRISEL_API int kpx_writer_addMediaData(IKpxWriter** h, const char* mid, int mediaType, const uint8_t* data,
                                       uint32_t length, int audioCodec);
// The video counterpart of kpx_writer_addMediaData. The ignored argument keeps its place in the
// call, so callers must still pass one.
BRISEL_API int kpx_writer_addMediaData2(IKpxWriter** h, const char* mid, int mediaType, const uint8_t* data,
                                        uint32_t length, int videoCodec, uint16_t width, uint16_t height, int ignored,
                                        bool keyFrame);
BRISEL_API int kpx_writer_addUiLayout_videomerge(IKpxWriter** h, uint16_t width, uint16_t height);
BRISEL_API int kpx_writer_addUiLayout_videoadd(IKpxWriter** h, const char* id, uint16_t index, float x, float y,
                                               float w, float hgt);
BRISEL_API int kpx_writer_addUiLayout_videotype(IKpxWriter** h, const char* id, uint16_t type);
BRISEL_API int kpx_writer_addUiLayout_videormv(IKpxWriter** h, const char* id);
BRISEL_API int kpx_writer_addMid2Ssrc(IKpxWriter** h, const char* mid, uint32_t ssrc, const char* info);
BRISEL_API int kpx_writer_setMediaFormat(IKpxWriter** h, unsigned index, int format);
BRISEL_API int setAudioMixed(IKpxWriter** h, bool mixed, bool aacEncoded);
BRISEL_API int setRecScrnMwh(IKpxWriter** h, unsigned maxWxH);
}
