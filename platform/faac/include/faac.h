#pragma once
// AAC-LC encoder with the open / configure / encode / close calling pattern the audio codecs
// use. Input is interleaved PCM, one frame of 1024 samples per channel at a time; output is
// one AAC frame per call, raw or with an ADTS header. The encoder delays its output by one
// frame; a call with no input drains what is left, and close discards the rest.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct faacEncoder* faacEncHandle;

// Audio object types.
enum { MAIN = 1, LOW = 2, SSR = 3, LTP = 4 };
// Output framing.
enum { RAW_STREAM = 0, ADTS_STREAM = 1 };
// Sample formats of the input buffer.
enum { FAAC_INPUT_NULL = 0, FAAC_INPUT_16BIT = 1, FAAC_INPUT_32BIT = 3, FAAC_INPUT_FLOAT = 4 };

typedef struct faacEncConfiguration {
  int version;                 // layout version of this record
  unsigned int mpegVersion;    // 4 (MPEG-4 AAC)
  unsigned int aacObjectType;  // only LOW is supported
  unsigned int allowMidside;   // mid/side stereo coding
  unsigned int useLfe;         // ignored: no LFE channel is ever coded
  unsigned int useTns;         // temporal noise shaping
  unsigned long bitRate;       // bits per second and channel
  unsigned int bandWidth;      // upper limit of the audio bandwidth in Hz, 0 for none
  unsigned int outputFormat;   // RAW_STREAM or ADTS_STREAM
  unsigned int inputFormat;    // FAAC_INPUT_16BIT, FAAC_INPUT_32BIT or FAAC_INPUT_FLOAT
} faacEncConfiguration, *faacEncConfigurationPtr;

// Opens an encoder for the rate and channel count (1 or 2); gives the input samples per frame
// (over all channels) and the largest frame the encoder can write. Null when the format is
// not supported.
faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels,
                          unsigned long* inputSamples, unsigned long* maxOutputBytes);

// The configuration in use; the record belongs to the handle.
faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle handle);

// Applies a configuration; 1 when it was taken, 0 when it is refused (unsupported values, or
// encoding has already begun).
int faacEncSetConfiguration(faacEncHandle handle, faacEncConfigurationPtr config);

// The AudioSpecificConfig of the stream, in a buffer the caller frees with free(); 0 on
// success, -1 on failure.
int faacEncGetDecoderSpecificInfo(faacEncHandle handle, unsigned char** buffer,
                                  unsigned long* size);

// Encodes samplesInput samples (over all channels, at most inputSamples; a shorter frame is
// padded with silence). With samplesInput 0 it drains one delayed frame. Gives the bytes
// written into outputBuffer (0 while the encoder still holds the frame back), or -1 on an
// error or when bufferSize is too small for the frame.
int faacEncEncode(faacEncHandle handle, int32_t* inputBuffer, unsigned int samplesInput,
                  unsigned char* outputBuffer, unsigned int bufferSize);

// Frees the encoder; the frames it still holds are finished and dropped. 0.
int faacEncClose(faacEncHandle handle);

#ifdef __cplusplus
}
#endif
