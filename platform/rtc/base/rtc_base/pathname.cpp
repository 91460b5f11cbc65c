/*
 * Splits a path at its last "/" and the file name at its last point, and joins the three parts
 * again on request. The setters keep folder_ either empty or ending in a separator, and the folder
 * queries count on that. Setters for the name parts refuse a text containing "/" and then leave
 * the stored parts as they were.
 */
#include "rtc_base/pathname.h"

namespace rtc {

bool Pathname::IsFolderDelimiter(char ch) { return ch == '/'; }

char Pathname::DefaultFolderDelimiter() { return '/'; }

Pathname::Pathname() : folder_delimiter_(DefaultFolderDelimiter()) {}
Pathname::Pathname(const Pathname&) = default;
Pathname::Pathname(Pathname&&) = default;
Pathname& Pathname::operator=(const Pathname&) = default;
Pathname& Pathname::operator=(Pathname&&) = default;

Pathname::Pathname(const std::string& pathname) : folder_delimiter_(DefaultFolderDelimiter()) {
  SetPathname(pathname);
}

Pathname::Pathname(const std::string& folder, const std::string& filename)
    : folder_delimiter_(DefaultFolderDelimiter()) {
  SetPathname(folder, filename);
}

void Pathname::Normalize() {
  for (char& c : folder_) {
    if (IsFolderDelimiter(c)) c = folder_delimiter_;
  }
}

void Pathname::clear() {
  folder_.clear();
  basename_.clear();
  extension_.clear();
}

bool Pathname::empty() const { return folder_.empty() && basename_.empty() && extension_.empty(); }

std::string Pathname::pathname() const { return folder_ + basename_ + extension_; }

// The cut is made after the last "/", so the separator stays with the folder: "/x" gives "/" and
// "x". What follows holds no "/", so SetFilename accepts it. A path without "/" empties the
// folder.
void Pathname::SetPathname(const std::string& pathname) {
  std::string::size_type pos = pathname.find_last_of('/');
  if (pos != std::string::npos) {
    SetFolder(pathname.substr(0, pos + 1));
    SetFilename(pathname.substr(pos + 1));
  } else {
    SetFolder(std::string());
    SetFilename(pathname);
  }
}

void Pathname::SetPathname(const std::string& folder, const std::string& filename) {
  SetFolder(folder);
  SetFilename(filename);
}

std::string Pathname::folder() const { return folder_; }

// The search starts before the trailing separator. For "/a/b/" (size 5) it begins at index 3 and
// finds the "/" at 2, so one character from index 3 is returned: "b". For "b/" nothing is found
// and the name starts at 0. The root "/" and an empty folder give "".
std::string Pathname::folder_name() const {
  if (folder_.size() < 2) return std::string();
  std::string::size_type start = folder_.find_last_of('/', folder_.size() - 2);
  start = (start == std::string::npos) ? 0 : start + 1;
  return folder_.substr(start, folder_.size() - 1 - start);
}

// Cuts after the separator that precedes the last folder, so "/a/" gives "/". A single relative
// folder such as "a/" has no parent and gives "".
std::string Pathname::parent_folder() const {
  if (folder_.size() < 2) return std::string();
  std::string::size_type pos = folder_.find_last_of('/', folder_.size() - 2);
  if (pos == std::string::npos) return std::string();
  return folder_.substr(0, pos + 1);
}

void Pathname::SetFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back())) {
    folder_.push_back(folder_delimiter_);
  }
}

// Joins the texts as they are, then ends them with a separator: "/a/" plus "b" becomes "/a/b/". A
// leading separator in the argument is kept.
void Pathname::AppendFolder(const std::string& folder) {
  folder_ += folder;
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back())) {
    folder_.push_back(folder_delimiter_);
  }
}

std::string Pathname::basename() const { return basename_; }

bool Pathname::SetBasename(const std::string& basename) {
  if (basename.find('/') != std::string::npos) return false;
  basename_ = basename;
  return true;
}

std::string Pathname::extension() const { return extension_; }

bool Pathname::SetExtension(const std::string& extension) {
  // Searching from index 1 allows a point only in first place: "log" and ".log" both store ".log",
  // while "tar.gz" is refused. An empty text removes the extension.
  if (extension.find('/') != std::string::npos || extension.find('.', 1) != std::string::npos) {
    return false;
  }
  extension_ = extension;
  if (!extension_.empty() && extension_[0] != '.') {
    extension_.insert(extension_.begin(), '.');
  }
  return true;
}

std::string Pathname::filename() const { return basename_ + extension_; }

// Only the last point splits, so "a.tar.gz" becomes "a.tar" and ".gz".
bool Pathname::SetFilename(const std::string& filename) {
  if (filename.find('/') != std::string::npos) return false;
  std::string::size_type pos = filename.rfind('.');
  // A leading point (".profile") is part of the name, not an extension.
  if (pos == std::string::npos || pos == 0) {
    basename_ = filename;
    extension_.clear();
  } else {
    basename_ = filename.substr(0, pos);
    extension_ = filename.substr(pos);
  }
  return true;
}

}  // namespace rtc
