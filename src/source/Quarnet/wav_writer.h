#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// A RIFF/WAVE file of 16-bit PCM whose header is rewritten with the final sizes on close.
struct WavWriter {
    int sampleFormat = 1;  // 16-bit integer
    FILE* file = nullptr;
    int fileType = 1;  // WAVE
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 16;
    uint32_t channels = 0;
    uint32_t samplesWritten = 0;  // every channel's value counts
    uint32_t channelMask = 0;
    bool toStdout = false;
    // The file is written under workPath and renamed to path only when its close succeeds:
    // a write that failed leaves no unreadable file under the name a good one would have.
    std::string path;
    std::string workPath;
    // A close that succeeds leaves the file under workPath: its owner renames it.
    bool holdFinished = false;
};

// The path "-" is standard output; any other path is a file, written under workPath (an
// existing file its caller made for it, which is truncated) or, without one, under the path
// with ".part". Null when it cannot be created.
WavWriter* wav_open(const char* path, uint32_t sampleRate, uint32_t channels, const char* workPath = nullptr);
// Writes count 16-bit values (little-endian in the file); the number written.
size_t wav_write(WavWriter* w, const int16_t* samples, size_t count);
void wav_write_header(WavWriter* w);
// Final header (files only), closes, gives the file its name (unless holdFinished) and frees:
// 0, or -1 when a write, the close or the rename failed (the file is then removed).
int wav_close(WavWriter* w);
