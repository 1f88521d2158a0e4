// An App over a fresh data directory, with the public resolvers pointed at
// a closed loopback port so that no lookup can leave the machine. The
// teardown lets the data warm-up finish before the directory goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/app.h"
#include "core/app_log.h"
#include "closed_endpoints.h"
#include "temp_dir.h"

namespace ovrin::testing {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        net::SetDevEndpoints(ClosedLoopbackEndpoints());
        paths = core::Paths::ForFolders(dir.path(), dir / "pd");
        auto made = core::App::NewAppWithPaths(paths);
        ASSERT_TRUE(made) << made.error().message();
        app = std::move(*made);
    }
    void TearDown() override {
        app.reset();
        (void)paths->WaitWarm(std::chrono::seconds(60));
        core::setAppLogPath("");
    }

    TempDir dir;
    std::shared_ptr<core::Paths> paths;
    std::unique_ptr<core::App> app;
};

}  // namespace ovrin::testing
