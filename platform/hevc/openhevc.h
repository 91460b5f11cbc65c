#ifndef PLATFORM_HEVC_OPENHEVC_H
#define PLATFORM_HEVC_OPENHEVC_H
/* A small H.265 decoder with a plain C interface: feed access units (Annex B byte streams),
 * ask whether a picture is ready, read it out. Pictures are 8-bit 4:2:0. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* OpenHevc_Handle;

typedef struct OpenHevc_FrameInfo {
  int nYPitch;
  int nUPitch;
  int nVPitch;
  int nBitDepth;
  int nWidth;
  int nHeight;
  int64_t nTimeStamp;
} OpenHevc_FrameInfo;

/* Plane pointers stay valid until the next decode call or the close of the handle. */
typedef struct OpenHevc_Frame {
  const uint8_t* pvY;
  const uint8_t* pvU;
  const uint8_t* pvV;
  OpenHevc_FrameInfo frameInfo;
} OpenHevc_Frame;

/* A decoder using nb_pthreads threads (thread_type 1: frame threads, 2: slice threads, other:
 * either); null when the decoder cannot be made. */
OpenHevc_Handle libOpenHevcInit(int nb_pthreads, int thread_type);
/* Opens the decoder; may be called again to start over. 1 on success, -1 on failure. */
int libOpenHevcStartDecoder(OpenHevc_Handle handle);
/* Decodes one access unit. 1 when a picture is ready, 0 when not yet, -1 on a decoding error
 * or a bad argument. */
int libOpenHevcDecode(OpenHevc_Handle handle, const unsigned char* buff, int length,
                      int64_t pts);
/* With got_picture set, fills frame with the oldest ready picture and returns 1; 0 when no
 * picture is ready, -1 on a bad argument. */
int libOpenHevcGetOutput(OpenHevc_Handle handle, int got_picture, OpenHevc_Frame* frame);
/* Pictures still held for reordering become ready (end of stream). Returns how many. */
int libOpenHevcFlush(OpenHevc_Handle handle);
/* Checks the pictures' MD5 messages when the stream carries them (errors are then reported). */
void libOpenHevcSetCheckMD5(OpenHevc_Handle handle, int val);
void libOpenHevcSetDebugMode(OpenHevc_Handle handle, int val);
/* Highest temporal layer to decode; 7 decodes all. */
void libOpenHevcSetTemporalLayer_id(OpenHevc_Handle handle, int val);
/* Layered streams are not decoded here: the base layer is always the one shown. */
void libOpenHevcSetActiveDecoders(OpenHevc_Handle handle, int val);
void libOpenHevcSetViewLayers(OpenHevc_Handle handle, int val);
void libOpenHevcClose(OpenHevc_Handle handle);

#ifdef __cplusplus
}
#endif

#endif
