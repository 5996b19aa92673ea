/*
 * Keeps a table of the drives that are present, each with a folder under base_ as its root. One
 * mutex guards the table and the poll count, so a test can attach and detach while another thread
 * polls.
 */
#include "support/fake_drives.hpp"

#include "engine/paths.hpp"

namespace tarvel::testing {

std::filesystem::path FakeDrives::attach(const std::string& drive, platform::DriveType type) {
    const std::filesystem::path folder = base_ / drive;
    std::filesystem::create_directories(folder);
    // Taken after the folder is made, so a poll never reports a newly attached drive whose root is
    // still missing.
    const std::lock_guard lock(mutex_);
    present_[drive] = type;
    return folder;
}

void FakeDrives::detach(const std::string& drive) {
    const std::lock_guard lock(mutex_);
    // The folder and its files stay, so attaching the drive again brings them back.
    present_.erase(drive);
}

std::vector<std::string> FakeDrives::drives() {
    const std::lock_guard lock(mutex_);
    ++polls_;
    std::vector<std::string> names;
    for (const auto& [drive, type] : present_) names.push_back(drive);
    return names;
}

platform::DriveType FakeDrives::type(const std::string& drive) {
    const std::lock_guard lock(mutex_);
    const auto found = present_.find(drive);
    return found == present_.end() ? platform::DriveType::no_root_dir : found->second;
}

int FakeDrives::polls() {
    const std::lock_guard lock(mutex_);
    return polls_;
}

std::string FakeDrives::root(const std::string& drive) {
    return path_text(base_ / drive);
}

}  // namespace tarvel::testing
