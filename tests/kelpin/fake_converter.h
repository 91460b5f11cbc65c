#pragma once
// A converter for the window's tests. What it does with a recording is written in the
// recording itself (its first line). Like the media library, it writes under a working name (the
// output's name and ".part") that takes the output's name only on success:
//   "ok"       reports 30, then 100, and names an output holding "converted"
//   "fail"     reports 40, writes a partial working file, removes it and ends without 100
//   "early"    ends at once without reporting or writing anything
//   "empty"    reports 30, then 100, and names an empty output file
//   "byte"     reports 30, then 100, and names an output of one byte
//   "stale"    reports 30, then 100, but names no output (what stands there is older)
//   "other"    reports 40, and something else writes the output's name meanwhile (another run
//              naming its MP4); then it ends without 100
//   "code"     reports 40, then its error 1015 as -1015, and ends without writing anything
//   "busy"     reports -1022 (another conversion writes the output) and ends without writing
//   "hang"     reports 20, writes a partial working file and keeps transferring until
//              cancelled, then removes it
//   "nocreate" the converter cannot be created
//   "noop"     the transfer cannot be started
//   "nooutput" the output file is refused; its transfer reports -1001 at once and writes nothing
//   "taken"    the output file is refused because another conversion writes it; its transfer
//              reports -1022 at once and writes nothing
// Every call is recorded, so the tests can check what the program asked for.
#include "KpxPlayerFunctions.h"

#include <mutex>
#include <string>
#include <vector>

namespace fakeconv {

struct Call {
    std::string source;     // as passed to create
    std::string output;     // as passed to setOutputFile
    bool audioOnly = true;  // as passed to setOutputFile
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
