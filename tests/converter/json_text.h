#pragma once
// Reads the converters' JSON texts (summaries, ffprobe's answers) back in the tests, which judge
// a text that does not parse apart from one whose values are wrong.
#include <json/reader.h>

#include <sstream>
#include <string>

namespace convtest {

// The document of `text`; `ok` tells whether the whole text parsed.
inline Json::Value parseJson(const std::string& text, bool& ok) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(text);
  ok = Json::parseFromStream(b, in, &v, &errors);
  return v;
}

}  // namespace convtest
