#pragma once
// One private temporary folder per run: mkdtemp under $TMPDIR (else /tmp), mode 0700, removed
// with everything in it when the object goes, however the run ends.
#include <string>

namespace korvun::platform {

class TempFolder {
  public:
    TempFolder(); ///< creates the folder; path() is empty when that failed
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    /// A new name inside the folder, not in use, different at every call.
    std::string uniquePath(const std::string& hint = "");

  private:
    std::string path_;
    unsigned long counter_ = 0;
};

} // namespace korvun::platform
