#pragma once
// A file written under a working name of its own and given its final name only once whole.
//
// The working name is "<final>.part", or "<final>.<n>.part" when a file of that name exists
// already (a user's, or one a crashed conversion left): it is made exclusively, so it never
// takes a file someone else made, and it is held under an exclusive flock(2) for as long as it
// is this writer's. That lock is how a second writer of the same final name, in this process or
// another, sees that the name is being written: it refuses with kResultOutputBusy instead of
// writing beside it and renaming over the first one's file. A lock goes with its process, so a
// working file a crash left behind blocks nothing (it stays, as a user's file would).
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vexo {

class WorkFile {
 public:
  // "<final>.part", then "<final>.1.part" ... "<final>.99.part".
  static constexpr int kMaxNumbered = 99;

  WorkFile() = default;
  // Discards a file still held.
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Makes an empty working file for finalName (one held before is discarded first): 0;
  // kResultOutputBusy when another writer holds a working file of that final name;
  // kResultOpenFailed when none can be made (the folder missing or not writable, the final
  // name a folder, every working name taken). errno tells the last system failure.
  int claim(const std::string& finalName);
  bool held() const { return fd_ >= 0; }
  // The working file's path while held; empty otherwise.
  const std::string& path() const { return work_; }
  // Gives the working file its final name and lets it go: 0; kResultOutputBusy when the file
  // under the final name is no longer the one that lay there at the claim (someone else wrote
  // it meanwhile: it stays, and the working file goes), or when the working name no longer
  // holds this writer's file; a negative errno when the rename failed (the working file then
  // goes). 0 as well when nothing is held.
  int commit();
  // What commit would answer now, without naming anything: 0, or kResultOutputBusy when the
  // file under the final name or the working name is another writer's. For a writer of several
  // files that are one result: none takes its name when one of them could not.
  int checkCommit() const;
  // Removes the working file, if it is still this writer's, and lets it go.
  void discard();

 private:
  struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const Identity& o) const;
  };
  static Identity identityOf(const std::string& path);
  // The working name still holds the file this writer made.
  bool stillOurs() const;
  void release();

  int fd_ = -1;
  std::string final_;
  std::string work_;
  Identity finalAtClaim_;
};

// The working name numbered n for a final name: "<final>.part" for 0, else "<final>.<n>.part".
std::string workFileName(const std::string& finalName, int n);

}  // namespace vexo
