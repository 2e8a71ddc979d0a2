#pragma once
// A fresh temporary folder for one test; with ChangeInto it also becomes the
// working directory until the object dies. Test-only.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(bool changeInto = false) {
    std::string templ = (std::filesystem::temp_directory_path() / "hosttest.XXXXXX").string();
    char* made = mkdtemp(templ.data());
    path_ = made ? made : "";
    if (changeInto && !path_.empty()) {
      old_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!old_.empty()) std::filesystem::current_path(old_, ec);
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::filesystem::path old_;
};

}  // namespace testsupport
