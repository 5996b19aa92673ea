// A running process with a chosen program name, standing in for Serato while the object lives.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tarvel::testing {

class FakeSerato {
  public:
    // Copies a program that just waits to `program` and starts it.
    explicit FakeSerato(const std::filesystem::path& program);
    ~FakeSerato();
    FakeSerato(const FakeSerato&) = delete;
    FakeSerato& operator=(const FakeSerato&) = delete;

    // Ends the process; nothing happens when it has ended already.
    void close();

  private:
    pid_t pid_ = 0;
};

}  // namespace tarvel::testing
