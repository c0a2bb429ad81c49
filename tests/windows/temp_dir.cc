// The temporary folder of the tests in the Windows build (the POSIX one uses mkdtemp).

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/installation.h"

namespace tollaven::testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / ("tollaven-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tollaven::testing_support
