#include "RtpDumpFile.h"

#include <cstdio>

#include "comm/comm_log.h"

RtpFileWriter::RtpFileWriter() = default;
RtpFileWriter::RtpFileWriter(const RtpFileWriter&) = default;
RtpFileWriter& RtpFileWriter::operator=(const RtpFileWriter&) = default;
RtpFileWriter::~RtpFileWriter() = default;

namespace {

class RtpFileWriterImp : public RtpFileWriter {
 public:
  explicit RtpFileWriterImp(std::FILE* file) : file_(file) {}
  ~RtpFileWriterImp() override {
    if (file_) std::fclose(file_);
  }
  int writeRecord(const uint8_t* data, int len, uint32_t time) override { return write(0, data, len, time); }
  int writeRecord1(const uint8_t* data, int len, uint32_t time) override { return write(1, data, len, time); }

 private:
  int write(uint8_t kind, const uint8_t* data, int len, uint32_t time) {
    // A record with nothing in it would read back as the end of a packet stream.
    if (!file_ || !data || len <= 0) return 0;
    const uint32_t l = static_cast<uint32_t>(len);
    uint8_t* h = header_;
    h[0] = uint8_t(l >> 24);
    h[1] = uint8_t(l >> 16);
    h[2] = uint8_t(l >> 8);
    h[3] = uint8_t(l);
    h[4] = kind;
    h[5] = uint8_t(time >> 24);
    h[6] = uint8_t(time >> 16);
    h[7] = uint8_t(time >> 8);
    h[8] = uint8_t(time);
    // A header without its packet would shift every later record, so a short header write
    // counts as a failed record.
    if (std::fwrite(header_, rtpdump::kRecordHeader, 1, file_) != 1) return 0;
    return static_cast<int>(std::fwrite(data, l, 1, file_));
  }

  std::FILE* file_;
  uint8_t header_[rtpdump::kRecordHeader] = {};
};

}  // namespace

RtpFileWriter* RtpFileWriter::create(const char* name) {
  if (!name) return nullptr;
  std::FILE* f = std::fopen(name, "wb+");
  if (!f) {
    KZM_LOG(LS_ERROR) << "RtpFileWriter::create: open failed: " << name;
    return nullptr;
  }
  return new RtpFileWriterImp(f);
}
