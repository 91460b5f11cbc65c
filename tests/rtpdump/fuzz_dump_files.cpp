// Quarnet's file readers on arbitrary files: RTP dump files (whole packets or payloads only) and
// raw H.264 files, read once or over and over, with or without pacing. The first byte picks how;
// the rest is the file, read from memory. Every record handed on fits the reader's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RtpFileReaderImp.h"

namespace {

class Counter : public FileReader::Listener {
 public:
  Counter(FileReaderImp* reader, int limit) : reader_(reader), limit_(limit) {}
  void onRtpRecord(const uint8_t* data, int len) override { take(data, len, RtpFileReaderImp::kBufferSize); }
  void onRtpRecord1(const uint8_t* data, int len) override { take(data, len, RtpFileReaderImp::kBufferSize); }
  void onH264Unit(const uint8_t* data, int len) override { take(data, len, H264FileReaderImp::kBufferSize); }

 private:
  void take(const uint8_t* data, int len, int capacity) {
    if (len < 0 || len > capacity || (len > 0 && !data)) std::abort();
    // Touches every byte, so that a record past its buffer shows.
    unsigned sum = 0;
    for (int i = 0; i < len; ++i) sum += data[i];
    sink_ += sum;
    // A file read over and over ends only when stopped.
    if (++records_ == limit_) reader_->stop();
  }
  FileReaderImp* reader_;
  int limit_;
  int records_ = 0;
  unsigned sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  const uint8_t mode = data[0];
  // fmemopen reads from the buffer it is given; the copy keeps the input untouched.
  std::vector<uint8_t> file(data + 1, data + size);
  if (file.empty()) file.push_back(0);
  std::FILE* f = fmemopen(file.data(), file.size(), "rb");
  if (!f) return 0;
  std::unique_ptr<FileReaderImp> reader;
  if (mode & 1)
    reader.reset(new H264FileReaderImp(f));
  else
    reader.reset(new RtpFileReaderImp(f, (mode & 2) != 0));
  const bool loop = (mode & 4) != 0;
  Counter counter(reader.get(), loop ? 300 : -1);
  reader->setListener(&counter);
  reader->setLoop(loop);
  reader->setNoPacing((mode & 8) == 0);
  reader->setReadPercent(mode >> 5);
  // Paced reading waits as the records' times say; the waits pass at once here, and a file whose
  // times ask for more than a few seconds in all is stopped there.
  int slices = 0;
  reader->setSleepForTesting([&slices, &reader](int) {
    if (++slices == 50) reader->stop();
  });
  if (reader->start()) reader->waitForEnd();
  reader->stop();
  return 0;
}
