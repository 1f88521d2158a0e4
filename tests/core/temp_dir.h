// A fresh directory per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fileio.h"

namespace ovrin::testing {

class TempDir {
public:
    // The directory name comes from the suite and test names, with '/' replaced because
    // parameterised test names contain it. Any leftover from an earlier run is removed first, so
    // each test starts with an empty directory.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("ovrin-config-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = PathToUtf8(std::filesystem::temp_directory_path() / name);
        std::filesystem::remove_all(PathFromUtf8(path_));
        std::filesystem::create_directories(PathFromUtf8(path_));
    }
    // The error_code overload keeps the destructor from throwing if removal fails.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(PathFromUtf8(path_), ec);
    }
    const std::string& path() const { return path_; }
    // Returns a joined UTF-8 string, not a std::filesystem::path.
    std::string operator/(std::string_view name) const { return JoinPath(path_, name); }

private:
    std::string path_;
};

}  // namespace ovrin::testing
