#pragma once
// A small RTMP publishing client: one TCP session that performs the simple handshake,
// connects an application, creates a stream, publishes it and carries H.264 (Annex-B in)
// and AAC (ADTS or raw in) as FLV tags in RTMP chunks. Every call but create and destroy
// returns 0 on success and a negative code on failure. A session is used by one thread at
// a time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* srs_rtmp_t;

// Failure codes.
#define SRS_ERR_ARG -1         // null session or bad argument
#define SRS_ERR_RESOLVE -2     // the host name has no address
#define SRS_ERR_CONNECT -3     // no TCP connection to any address of the host
#define SRS_ERR_IO -4          // a send or receive failed or timed out, or the peer closed
#define SRS_ERR_PROTOCOL -5    // the peer answered something unexpected or refused
#define SRS_ERR_STATE -6       // a step was called out of order
#define SRS_ERR_NO_HEADER -7   // a picture before the parameter sets; dropped

// A session for "rtmp://[user[:password]@]host[:port]/app[/stream]" (port 1935 when none is
// given; a user part is left out: the session connects to the host after it). Null when the
// URL is not of that form. Nothing is sent yet.
srs_rtmp_t srs_rtmp_create(const char* url);

// Time limits of the TCP connect and receive (recv) and of sends (send), in ms; 0 or less
// keeps the current value. The default is 10000 for both.
int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recv_timeout_ms, int send_timeout_ms);

// Resolves the URL's host, connects over TCP and performs the simple (digest-free) handshake.
int srs_rtmp_handshake(srs_rtmp_t rtmp);
// Connects the URL's application and waits for the server's answer.
int srs_rtmp_connect_app(srs_rtmp_t rtmp);
// Creates a stream and publishes the URL's stream name (query included) as "live".
int srs_rtmp_publish_stream(srs_rtmp_t rtmp);

// Writes H.264 units in Annex-B form. SPS and PPS are kept and sent as the sequence header
// once a PPS follows an SPS; slices of one picture (same dts) go out as one video tag, which
// leaves when the next picture, an audio frame or the end of the session arrives; SEI rides
// with the next slice and access-unit delimiters are dropped. Timestamps are ms.
int srs_h264_write_raw_frames(srs_rtmp_t rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts);

// Writes one audio frame with the FLV sound fields (format 10 is AAC). AAC may come with
// ADTS headers (several frames in one buffer are allowed), whose first one also yields the
// sequence header; raw AAC takes its sequence header from the sound fields.
int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char sound_format, char sound_rate, char sound_size,
                              char sound_type, char* frame, int frame_size, uint32_t timestamp);

// Non-zero when the bytes begin with at least two zero bytes followed by 1; the start code's
// length (zeros and the 1) goes to *pnb_start_code when given.
int srs_h264_startswith_annexb(char* h264_raw_data, int h264_raw_size, int* pnb_start_code);

// Sends what is still held, closes the connection and frees the session; null is ignored.
void srs_rtmp_destroy(srs_rtmp_t rtmp);

#ifdef __cplusplus
}
#endif
