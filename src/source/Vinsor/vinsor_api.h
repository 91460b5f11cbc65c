#pragma once
// The player's plain functions, for programs that do not use the interface classes. A handle
// is the player createPlayer gives; the handle functions take the address of the caller's
// handle variable and do nothing (answering false where a result is expected) when it holds
// null. The misspelt names are the exported names.

#include <cstdint>

#include "IJvk2Player.h"
#include "comm/ovk_types.h"
#include "vinsor_export.h"

extern "C" {

// (user value, pointer (always null), result code, text)
typedef void (*VinsorResultCallback)(int user, void* p, int code, const char* text);
// (user value, timestamp, data, length, sample rate, channels, app); the result is ignored.
typedef int (*VinsorAudioCallback)(int user, unsigned int ts, const unsigned char* data, unsigned int len,
                                   unsigned int sample_rate, unsigned int channels, const unsigned char* app);
// (user value, timestamp, data, length, width, height, rotation, key frame, flag byte, app).
typedef int (*VinsorVideoCallback)(int user, unsigned int ts, const unsigned char* data, unsigned int len,
                                   unsigned int width, unsigned int height, int rotation, bool key,
                                   unsigned char flag, const unsigned char* app);

// IJvk2Player::create(name), with the user value filed for the player's callbacks (a second
// call for the same player files the new value: its callbacks are then set again).
VINSOR_API IJvk2Player* createPlayer(const char* name, int user);
VINSOR_API void setResultPlay(IJvk2Player** handle, VinsorResultCallback callback);
VINSOR_API void setAudioDataOutpu(IJvk2Player** handle, const uint8_t* app, VinsorAudioCallback callback);
VINSOR_API void setVideoDataOutpu(IJvk2Player** handle, const uint8_t* app, VinsorVideoCallback callback);
VINSOR_API void setAudioOutPutCodec(IJvk2Player** handle, vexo::ovk::AudioCodecInst codec);
VINSOR_API void setVideoOutPutCodec(IJvk2Player** handle, int codec);
VINSOR_API void setForceTranscode(IJvk2Player** handle, bool force);
VINSOR_API bool playFile(IJvk2Player** handle, const char* path);
VINSOR_API void stopFile(IJvk2Player** handle);
// Writes the 48-byte probe record of path to out; returns out.
VINSOR_API void* getFilePlayingInfo(void* out, const char* path);
// *out = the shared player named "vinsor"; 0.
VINSOR_API int CreatePlayerObj(IJvk2Player** out);
VINSOR_API void DestroyPlayerObj(IJvk2Player* player);
// The probe's text, cut to *size - 1 bytes and terminated; 1000 for a null path or buffer or
// a size below 1, else 0.
VINSOR_API int GetFilePlayingInfo(const char* path, char* buf, int* size);

}  // extern "C"
