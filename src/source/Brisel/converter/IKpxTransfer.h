#pragma once
// What every converter of recording files offers its owner: the one-shot conversion with its
// progress and finished callbacks, the options shared by all converters and the live
// statistics record. Converters are made by their own factories and freed with destroy().
#include <cstdint>
#include <functional>
#include <string>

#include "brisel_export.h"

class BRISEL_API IKpxTransfer {
 public:
  struct Stats {
    std::string room;
    int64_t start = 0;       // Unix seconds
    uint32_t duration = 0;   // ms
    uint32_t elapsed = 0;    // ms since transfer()
    uint64_t fileSize = 0;   // bytes
    uint8_t audioRtp = 0;
    uint16_t audioStreams = 0;
    uint32_t audioFrames = 0;
    uint32_t audioFps = 0;
    uint32_t audioBytes = 0;  // a bit rate
    uint8_t videoRtp = 0;
    uint16_t videoStreams = 0;
    uint32_t videoFrames = 0;
    uint32_t videoFps = 0;
    uint32_t videoBytes = 0;  // a bit rate
    uint32_t audioSpan = 0;   // ms
    uint32_t videoSpan = 0;   // ms
  };

  using ProgressCb = std::function<void(void* userData, int percent)>;
  using FinishedCb = std::function<void(void* userData, int result, const std::string& text)>;
  using FileCreatedCb = std::function<void(void* userData, const std::string& fileName)>;

  virtual std::string name() = 0;
  virtual std::string fileName() = 0;
  virtual bool transfer(ProgressCb progress, int cpuLevel) = 0;
  virtual void cancel() = 0;
  virtual bool isTransferring() = 0;
  virtual void setFinishedCallback(FinishedCb cb) = 0;
  virtual void setFileCreatedCallback(FileCreatedCb cb) = 0;
  virtual void setUserData(void* userData) = 0;
  virtual void setStopPercent(int percent) = 0;
  virtual bool setVideoNoError(bool on) = 0;
  virtual bool setJsonDescfile(bool on) = 0;
  virtual bool setAudioDropped(bool on) = 0;
  virtual bool setVideoNonh265(bool on) = 0;
  virtual const Stats* stats() = 0;
  virtual ~IKpxTransfer() = default;

  // Cancels, tears down and deletes a converter; nothing for null.
  static void destroy(IKpxTransfer* t);
  // Weight of converting a recording (sum of its streams' costs); 0 when it cannot be read.
  static int getKpxCost(const std::string& path);
  static std::string toString(const Stats& s, bool full);
};
