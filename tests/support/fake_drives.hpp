// Folders in a temporary directory standing in for the machine's drives.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/drives.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel::testing {

// Drive "E" has the root <base>/E. Safe to change while another thread polls.
class FakeDrives : public DriveProvider {
  public:
    explicit FakeDrives(std::filesystem::path base) : base_(std::move(base)) {}

    // Makes the drive's root folder when missing and makes the drive present; gives the root.
    std::filesystem::path attach(const std::string& drive, platform::DriveType type = platform::DriveType::removable);
    void detach(const std::string& drive);

    std::vector<std::string> drives() override;
    platform::DriveType type(const std::string& drive) override;
    std::string root(const std::string& drive) override;

    // How often the present drives were asked for.
    int polls();

  private:
    std::filesystem::path base_;
    std::mutex mutex_;
    std::map<std::string, platform::DriveType> present_;  // drive -> type
    int polls_ = 0;
};

}  // namespace tarvel::testing
