#pragma once
// The bytes the writer itself leaves on disk, for the tests that check its layout or cut its
// files: each declares its streams and items and reads back one finished file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "IKpxFile.h"
#include "test_util.h"

namespace kpxtest {

// Writes dir/name.kpx in one piece (fill declares the streams and adds the items), closes it and
// returns its bytes; a failure of the calling test, and no bytes, when no writer can be made.
// The caller holds an rtc::ScopedFakeClock, so the written times are the same on every run.
inline std::string writtenBytes(const testutil::TempDir& dir, const std::string& name,
                                const std::function<void(IKpxWriter& w)>& fill) {
  IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
  if (!w) {
    ADD_FAILURE() << "no writer for " << dir.file(name);
    return std::string();
  }
  fill(*w);
  IKpxWriter::destroy(w);
  return testutil::readFile(dir.file(name + ".kpx"));
}

}  // namespace kpxtest
