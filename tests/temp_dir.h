// A fresh directory per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

#include "base/fileio.h"

namespace ovrin::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // A tag per process: a rerun never meets the folder of an earlier run
        // whose files may still be held open (Wine releases a killed test's
        // handles late).
        static const std::string processTag = std::to_string(std::random_device{}());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("ovrin-") + (info ? info->test_suite_name() : "t") + "-" +
                           (info ? info->name() : "x") + "-" + processTag + "-" + std::to_string(counter++);
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
        text_ = PathToUtf8(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return text_; }
    std::string operator/(std::string_view name) const { return JoinPath(text_, name); }

private:
    std::filesystem::path path_;
    std::string text_ = PathToUtf8(path_);
};

}  // namespace ovrin::testing
