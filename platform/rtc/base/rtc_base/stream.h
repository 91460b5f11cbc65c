#pragma once
// Byte streams: the interface and a stream on a file.

#include <cstddef>
#include <cstdio>
#include <string>

#include "rtc_base/constructor_magic.h"

namespace rtc {

enum StreamState { SS_CLOSED, SS_OPENING, SS_OPEN };
enum StreamResult { SR_ERROR, SR_SUCCESS, SR_BLOCK, SR_EOS };

class StreamInterface {
 public:
  virtual ~StreamInterface() {}

  virtual StreamState GetState() const = 0;
  // Reads up to buffer_len bytes; read and error may be null.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  // Writes up to data_len bytes; written and error may be null.
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
  virtual void Close() = 0;

  virtual bool SetPosition(size_t /*position*/) { return false; }
  virtual bool GetPosition(size_t* /*position*/) const { return false; }
  virtual bool GetSize(size_t* /*size*/) const { return false; }
  virtual bool Flush() { return false; }

  // Writes all bytes, looping over short writes; stops at the first error or block.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written, int* error);
  // Reads until buffer_len bytes are read or the stream ends.
  StreamResult ReadAll(void* buffer, size_t buffer_len, size_t* read, int* error);

 protected:
  StreamInterface() {}

 private:
  RTC_DISALLOW_COPY_AND_ASSIGN(StreamInterface);
};

// A stream on a C file. error receives errno values.
class FileStream : public StreamInterface {
 public:
  FileStream();
  ~FileStream() override;

  // fopen-style mode ("rb", "wb", "ab", "w+b", ...). Closes a file that is already open.
  virtual bool Open(const std::string& filename, const char* mode, int* error);
  // Takes over an already open file (it is closed by Close).
  bool Attach(FILE* file);

  bool DisableBuffering();

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool SetPosition(size_t position) override;
  bool GetPosition(size_t* position) const override;
  bool GetSize(size_t* size) const override;
  bool Flush() override;

  // The size of the named file; false when it cannot be read.
  static bool GetFileSize(const std::string& filename, size_t* size);

 protected:
  virtual void DoClose();

  FILE* file_;

 private:
  RTC_DISALLOW_COPY_AND_ASSIGN(FileStream);
};

}  // namespace rtc
