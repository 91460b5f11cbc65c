/*
 * Writes 16-bit PCM to a WAV file or to standard output. The sizes are unknown at the start, so
 * wav_open puts out a header for zero samples, wav_write appends data and adds to samplesWritten,
 * and wav_close seeks back to write the header again from that count. Standard output keeps its
 * first header. A file grows under workPath and takes its final name only at a successful close.
 */
#include "wav_writer.h"

#include <cstring>
#include <string>

namespace {
constexpr uint32_t kSizeLimit = 4294967040u;  // 2^32 - 256

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// Writes at the current file position, so the caller must be at offset 0. samplesWritten counts
// the values of all channels: one second of 44100 Hz stereo is 88200 values, giving a data size of
// 176400, a RIFF size of 176436 and a block size of 4.
void wav_write_header(WavWriter* w) {
    const uint32_t bytesPerSample = w->bitsPerSample / 8;
    const uint64_t data = static_cast<uint64_t>(w->samplesWritten) * bytesPerSample;
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The sum is made in 64 bits, so it cannot wrap before it is compared with the limit.
    put32(h + 4, data + 36 < kSizeLimit ? static_cast<uint32_t>(data + 36) : kSizeLimit);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, w->channels);
    put32(h + 24, w->sampleRate);
    put32(h + 28, w->sampleRate * w->channels * bytesPerSample);
    put16(h + 32, w->channels * bytesPerSample);
    put16(h + 34, w->bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data < kSizeLimit ? static_cast<uint32_t>(data) : kSizeLimit);
    fwrite(h, 1, sizeof(h), w->file);
}

WavWriter* wav_open(const char* path, uint32_t sampleRate, uint32_t channels, const char* workPath) {
    if (path == nullptr) return nullptr;
    auto* w = new WavWriter;
    w->sampleRate = sampleRate;
    w->channels = channels;
    // Only the name "-" means standard output; "-x.wav" is an ordinary file.
    if (std::string(path) == "-") {
        w->file = stdout;
        w->toStdout = true;
    } else {
        w->path = path;
        w->workPath = workPath ? std::string(workPath) : w->path + ".part";
        w->file = std::fopen(w->workPath.c_str(), "wb");
    }
    if (!w->file) {
        delete w;
        return nullptr;
    }
    wav_write_header(w);
    return w;
}

size_t wav_write(WavWriter* w, const int16_t* samples, size_t count) {
    uint8_t buf[4096];
    size_t written = 0;
    while (written < count) {
        // The buffer takes 2048 values at a time: 5000 values go out as 2048, 2048 and 904.
        const size_t n = count - written < sizeof(buf) / 2 ? count - written : sizeof(buf) / 2;
        for (size_t i = 0; i < n; ++i) put16(buf + 2 * i, static_cast<uint16_t>(samples[written + i]));
        const size_t items = fwrite(buf, 2, n, w->file);
        written += items;
        // A short write ends the loop, and only the values that were accepted enter
        // samplesWritten.
        if (items < n) break;
    }
    w->samplesWritten += static_cast<uint32_t>(written);
    return written;
}

int wav_close(WavWriter* w) {
    if (!w) return 0;
    int result = 0;
    if (w->toStdout) {
        if (fflush(w->file) != 0 || ferror(w->file)) result = -1;
    } else {
        // A write that failed on the way (the disk full) shows in the stream's error state,
        // which a rewind would clear: it is read before the final header goes in.
        if (std::fflush(w->file) != 0 || ferror(w->file)) result = -1;
        if (std::fseek(w->file, 0, SEEK_SET) != 0) result = -1;
        // The header is always 44 bytes, so it replaces the first one exactly and leaves the
        // samples untouched.
        wav_write_header(w);
        if (fflush(w->file) != 0 || ferror(w->file)) result = -1;
        if (std::fclose(w->file) != 0) result = -1;
        if (result == 0 && !w->holdFinished && std::rename(w->workPath.c_str(), w->path.c_str()) != 0)
            result = -1;
        if (result != 0) std::remove(w->workPath.c_str());
    }
    delete w;
    return result;
}
