#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/fixture_process.h"

namespace varnodel::testing {

// Fixture processes that run beside an ending and are never selected: each must still run
// afterwards. The test runner is the other bystander; were it ended, its run would stop before
// GoogleTest's summary, which ctest counts as a failure whatever the exit code
// (tests/CMakeLists.txt).
class Bystanders {
  public:
    explicit Bystanders(int count = 2);

    std::vector<uint32_t> Ids() const;
    // Success when every one still runs; otherwise names the ones that ended.
    ::testing::AssertionResult AllRunning() const;

  private:
    std::vector<std::unique_ptr<FixtureProcess>> processes_;
};

}  // namespace varnodel::testing
