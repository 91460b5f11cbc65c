#pragma once
// Holds one recording for the length of its conversion, across processes: an exclusive advisory
// lock (flock) on the recording file itself. The meeting's end and the user's convert button may
// each start the program on the same recording; the second must not touch the files the first is
// writing. The lock leaves nothing in the folder, and the system drops it when the holder ends,
// however it ends.
#include <QString>

class RecordingLock {
public:
    enum class Result {
        Held,       // this object holds the recording now
        Busy,       // another conversion holds it
        Unopened,   // the recording could not be opened (the conversion will fail on its own)
    };

    RecordingLock() = default;
    ~RecordingLock();
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

    // Tries for up to waitMs: someone who only asks whether the recording is being converted
    // (the meeting client) holds it for an instant, and is no conversion.
    Result acquire(const QString& recording, int waitMs);
    void release();
    bool held() const { return fd_ >= 0; }

    // Whether a conversion holds the recording now (asked without disturbing one that starts).
    static bool isHeld(const QString& recording);

private:
    int fd_ = -1;
};
