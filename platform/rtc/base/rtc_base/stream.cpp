/*
 * Implements the whole-buffer loops of StreamInterface and a stream over a C FILE. WriteAll and
 * ReadAll repeat Write and Read until everything is moved or a call fails. In FileStream a null
 * file_ means closed: transfers then give SR_EOS and the other operations on the file return
 * false. Open and Attach close the current file before taking a new one.
 */
#include "rtc_base/stream.h"

#include <sys/stat.h>

#include <cerrno>

namespace rtc {

// The total reaches the caller on failure too, so it can tell how much was written. The loop
// relies on each successful Write moving at least one byte. A zero length succeeds without calling
// Write.
StreamResult StreamInterface::WriteAll(const void* data, size_t data_len, size_t* written, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0, current = 0;
  while (total < data_len) {
    result = Write(static_cast<const char*>(data) + total, data_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    total += current;
  }
  if (written) *written = total;
  return result;
}

// If the data ends early the result is SR_EOS, with the partial count in read: 10 bytes left for a
// buffer of 16 give 10 and SR_EOS.
StreamResult StreamInterface::ReadAll(void* buffer, size_t buffer_len, size_t* read, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0, current = 0;
  while (total < buffer_len) {
    result = Read(static_cast<char*>(buffer) + total, buffer_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    total += current;
  }
  if (read) *read = total;
  return result;
}

FileStream::FileStream() : file_(nullptr) {}

FileStream::~FileStream() { FileStream::Close(); }

bool FileStream::Open(const std::string& filename, const char* mode, int* error) {
  Close();
  file_ = std::fopen(filename.c_str(), mode);
  if (!file_ && error) *error = errno;
  return file_ != nullptr;
}

// The stream takes ownership: a later Close or the destructor calls fclose on this file.
bool FileStream::Attach(FILE* file) {
  Close();
  file_ = file;
  return file_ != nullptr;
}

// The C library wants setvbuf before any other operation on the file, so call this straight after
// opening.
bool FileStream::DisableBuffering() {
  if (!file_) return false;
  return std::setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

StreamState FileStream::GetState() const { return file_ ? SS_OPEN : SS_CLOSED; }

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!file_) return SR_EOS;
  size_t result = std::fread(buffer, 1, buffer_len, file_);
  // A short read counts as success; end of file or an error is reported only once a call yields no
  // bytes.
  if (result == 0 && buffer_len > 0) {
    if (std::feof(file_)) return SR_EOS;
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (read) *read = result;
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (!file_) return SR_EOS;
  size_t result = std::fwrite(data, 1, data_len, file_);
  if (result == 0 && data_len > 0) {
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (written) *written = result;
  return SR_SUCCESS;
}

void FileStream::Close() {
  if (file_) {
    DoClose();
    file_ = nullptr;
  }
}

bool FileStream::SetPosition(size_t position) {
  if (!file_) return false;
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FileStream::GetPosition(size_t* position) const {
  if (!file_) return false;
  off_t result = ftello(file_);
  if (result < 0) return false;
  if (position) *position = static_cast<size_t>(result);
  return true;
}

// Asks the system for the size, so written bytes still in the FILE buffer are not counted until
// Flush.
bool FileStream::GetSize(size_t* size) const {
  if (!file_) return false;
  struct stat st {};
  if (fstat(fileno(file_), &st) != 0) return false;
  if (size) *size = static_cast<size_t>(st.st_size);
  return true;
}

bool FileStream::Flush() {
  if (!file_) return false;
  return std::fflush(file_) == 0;
}

bool FileStream::GetFileSize(const std::string& filename, size_t* size) {
  struct stat st {};
  if (stat(filename.c_str(), &st) != 0) return false;
  if (size) *size = static_cast<size_t>(st.st_size);
  return true;
}

// Needs an open file; Close checks for that and clears file_ afterwards.
void FileStream::DoClose() { std::fclose(file_); }

}  // namespace rtc
