/* The H.265 decoder interface over libavcodec's hevc decoder. */
#include "openhevc.h"

#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <stdlib.h>
#include <string.h>

/* Pictures a decoder may hold ready before the caller reads them; the decoder outputs at
 * most one per access unit except when flushed, so a small ring suffices. */
#define HEVC_READY_MAX 16

typedef struct HevcDecoder {
  AVCodecContext* ctx;
  AVPacket* packet;
  AVFrame* ready[HEVC_READY_MAX];
  int ready_head;
  int ready_count;
  AVFrame* current; /* the picture handed out last; freed at the next read or decode */
  int threads;
  int thread_type;
  int check_md5;
  int debug;
  int temporal_layer;
} HevcDecoder;

static void clear_ready(HevcDecoder* d) {
  while (d->ready_count > 0) {
    av_frame_free(&d->ready[d->ready_head]);
    d->ready_head = (d->ready_head + 1) % HEVC_READY_MAX;
    d->ready_count--;
  }
  d->ready_head = 0;
  av_frame_free(&d->current);
}

static void close_codec(HevcDecoder* d) {
  clear_ready(d);
  avcodec_free_context(&d->ctx);
}

/* Moves every picture the codec has finished into the ready ring. When the ring is full the
 * oldest picture is dropped: the caller reads after each decode, so only a caller that stops
 * reading loses pictures, and it loses the stale ones. */
static int drain(HevcDecoder* d) {
  int got = 0;
  for (;;) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return got;
    int ret = avcodec_receive_frame(d->ctx, frame);
    if (ret < 0) {
      av_frame_free(&frame);
      return got;
    }
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
      av_frame_free(&frame); /* 10-bit or 4:2:2/4:4:4: not a picture this interface carries */
      continue;
    }
    if (d->ready_count == HEVC_READY_MAX) {
      av_frame_free(&d->ready[d->ready_head]);
      d->ready_head = (d->ready_head + 1) % HEVC_READY_MAX;
      d->ready_count--;
    }
    d->ready[(d->ready_head + d->ready_count) % HEVC_READY_MAX] = frame;
    d->ready_count++;
    got++;
  }
}

OpenHevc_Handle libOpenHevcInit(int nb_pthreads, int thread_type) {
  HevcDecoder* d = (HevcDecoder*)calloc(1, sizeof(HevcDecoder));
  if (!d) return NULL;
  d->packet = av_packet_alloc();
  if (!d->packet || !avcodec_find_decoder(AV_CODEC_ID_HEVC)) {
    av_packet_free(&d->packet);
    free(d);
    return NULL;
  }
  d->threads = nb_pthreads > 0 ? nb_pthreads : 1;
  d->thread_type = thread_type;
  d->temporal_layer = 7;
  return d;
}

int libOpenHevcStartDecoder(OpenHevc_Handle handle) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d) return -1;
  close_codec(d);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (!codec) return -1;
  d->ctx = avcodec_alloc_context3(codec);
  if (!d->ctx) return -1;
  d->ctx->thread_count = d->threads;
  d->ctx->thread_type = d->thread_type == 1 ? FF_THREAD_FRAME
                        : d->thread_type == 2 ? FF_THREAD_SLICE
                                              : FF_THREAD_FRAME | FF_THREAD_SLICE;
  d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (d->check_md5) d->ctx->err_recognition |= AV_EF_CRCCHECK;
  if (d->debug) d->ctx->debug = FF_DEBUG_PICT_INFO;
  if (avcodec_open2(d->ctx, codec, NULL) < 0) {
    avcodec_free_context(&d->ctx);
    return -1;
  }
  return 1;
}

int libOpenHevcDecode(OpenHevc_Handle handle, const unsigned char* buff, int length,
                      int64_t pts) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d || !d->ctx || !buff || length <= 0) return -1;
  av_frame_free(&d->current);
  av_packet_unref(d->packet);
  if (av_new_packet(d->packet, length) < 0) return -1;
  memcpy(d->packet->data, buff, (size_t)length);
  d->packet->pts = pts;
  int ret = avcodec_send_packet(d->ctx, d->packet);
  if (ret == AVERROR(EAGAIN)) {
    /* The codec wants its finished pictures taken first; then the unit goes in. */
    drain(d);
    ret = avcodec_send_packet(d->ctx, d->packet);
  }
  av_packet_unref(d->packet);
  drain(d);
  if (ret < 0 && d->ready_count == 0) return -1;
  return d->ready_count > 0 ? 1 : 0;
}

int libOpenHevcFlush(OpenHevc_Handle handle) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d || !d->ctx) return 0;
  avcodec_send_packet(d->ctx, NULL);
  int got = drain(d);
  /* The codec is at its end now; reopen it so that the stream can go on. */
  avcodec_flush_buffers(d->ctx);
  return got;
}

int libOpenHevcGetOutput(OpenHevc_Handle handle, int got_picture, OpenHevc_Frame* out) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d || !out) return -1;
  if (!got_picture || d->ready_count == 0) return 0;
  av_frame_free(&d->current);
  d->current = d->ready[d->ready_head];
  d->ready[d->ready_head] = NULL;
  d->ready_head = (d->ready_head + 1) % HEVC_READY_MAX;
  d->ready_count--;
  const AVFrame* f = d->current;
  out->pvY = f->data[0];
  out->pvU = f->data[1];
  out->pvV = f->data[2];
  out->frameInfo.nYPitch = f->linesize[0];
  out->frameInfo.nUPitch = f->linesize[1];
  out->frameInfo.nVPitch = f->linesize[2];
  out->frameInfo.nBitDepth = 8;
  out->frameInfo.nWidth = f->width;
  out->frameInfo.nHeight = f->height;
  out->frameInfo.nTimeStamp = f->pts;
  return 1;
}

void libOpenHevcSetCheckMD5(OpenHevc_Handle handle, int val) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d) return;
  d->check_md5 = val != 0;
  if (d->ctx) {
    if (d->check_md5)
      d->ctx->err_recognition |= AV_EF_CRCCHECK;
    else
      d->ctx->err_recognition &= ~AV_EF_CRCCHECK;
  }
}

void libOpenHevcSetDebugMode(OpenHevc_Handle handle, int val) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d) return;
  /* Per decoder only: libavcodec's global log level belongs to the whole process. */
  d->debug = val != 0;
  if (d->ctx) d->ctx->debug = d->debug ? FF_DEBUG_PICT_INFO : 0;
}

void libOpenHevcSetTemporalLayer_id(OpenHevc_Handle handle, int val) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d) return;
  /* libavcodec decodes every temporal layer; a lower limit is recorded but not applied. */
  d->temporal_layer = val;
}

void libOpenHevcSetActiveDecoders(OpenHevc_Handle handle, int val) { (void)handle; (void)val; }

void libOpenHevcSetViewLayers(OpenHevc_Handle handle, int val) { (void)handle; (void)val; }

void libOpenHevcClose(OpenHevc_Handle handle) {
  HevcDecoder* d = (HevcDecoder*)handle;
  if (!d) return;
  close_codec(d);
  av_packet_free(&d->packet);
  free(d);
}
