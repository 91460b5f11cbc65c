#pragma once
// A converter for the window's tests. What it does with a recording is written in the
// recording itself (its first line):
//   "ok"       reports 30, then 100, and writes "converted" into the output file
//   "fail"     reports 40, writes a partial output and ends without reaching 100
//   "early"    ends at once without reporting or writing anything
//   "empty"    reports 30, then 100, and leaves an empty output file
//   "code"     reports 40, then its error 1015 as -1015, and ends without writing anything
//   "hang"     reports 20, writes a partial output and keeps transferring until cancelled
//   "nocreate" the converter cannot be created
//   "noop"     the transfer cannot be started
//   "nooutput" the output file is refused
// Every call is recorded, so the tests can check what the program asked for.
#include "KpxPlayerFunctions.h"

#include <mutex>
#include <string>
#include <vector>

namespace fakeconv {

struct Call {
    std::string source;     // as passed to create
    std::string output;     // as passed to setOutputFile
    bool timestamp = false;
    bool mixSoleVideo = false;
    bool scaleScreenv = false;
    bool videoCrop = true;
    bool transferStarted = false;
    bool cancelled = false;    // cancel came while still transferring
    bool destroyed = false;
};

const kpx::PlayerFunctions& functions();

// A copy of every conversion made so far, in order.
std::vector<Call> calls();
void reset();

}  // namespace fakeconv
