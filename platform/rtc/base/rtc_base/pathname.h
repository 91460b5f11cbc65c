#pragma once
// A path split into folder (with its trailing separator), base name and extension (with its
// point): "/a/b/name.log" is "/a/b/" + "name" + ".log". Paths are UTF-8 with the native
// separator "/".

#include <string>

namespace rtc {

class Pathname {
 public:
  static bool IsFolderDelimiter(char ch);
  static char DefaultFolderDelimiter();

  Pathname();
  Pathname(const Pathname&);
  Pathname(Pathname&&);
  explicit Pathname(const std::string& pathname);
  Pathname(const std::string& folder, const std::string& filename);
  Pathname& operator=(const Pathname&);
  Pathname& operator=(Pathname&&);

  // Converts the separators to the default one (a no-op where "/" is already it).
  void Normalize();

  void clear();
  bool empty() const;

  // The whole path: folder + basename + extension.
  std::string pathname() const;
  void SetPathname(const std::string& pathname);
  void SetPathname(const std::string& folder, const std::string& filename);

  // The folder with its trailing separator, or empty.
  std::string folder() const;
  // The name of the last folder ("b" for "/a/b/x.log").
  std::string folder_name() const;
  // The folder above the folder ("/a/" for "/a/b/x.log").
  std::string parent_folder() const;
  // Sets the folder; a separator is appended when missing.
  void SetFolder(const std::string& folder);
  void AppendFolder(const std::string& folder);

  std::string basename() const;
  bool SetBasename(const std::string& basename);

  // The extension with its point, or empty.
  std::string extension() const;
  // The extension may be given with or without its point.
  bool SetExtension(const std::string& extension);

  // basename + extension
  std::string filename() const;
  bool SetFilename(const std::string& filename);

 private:
  std::string folder_, basename_, extension_;
  char folder_delimiter_;
};

}  // namespace rtc
