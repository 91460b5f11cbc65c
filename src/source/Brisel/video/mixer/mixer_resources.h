#pragma once
// Where the mixer finds its font and the pictures that recordings name.
#include <string>

#include "brisel_export.h"

namespace vexo {

// The folder whose "conf/hwxs.ttf" labels and on-screen texts use; empty: the library's
// folder. Without that file the packaged CJK font is used.
BRISEL_API void setMixerResourceFolder(const std::string& folder);
// The font file the mixer opens now.
BRISEL_API std::string mixerFontPath();

// The folder that on-screen pictures named by recordings must lie in; empty: the library's
// folder.
BRISEL_API void setMixerPictureFolder(const std::string& folder);
// The full path of a picture named by a recording: relative, without "..", and inside the
// picture folder (links followed). 0 with *out set, else 1008.
BRISEL_API int resolveMixerPicture(const std::string& name, std::string* out);

}  // namespace vexo
