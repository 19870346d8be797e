#include "support/child_case.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/x_session.h"

namespace testsupport {

namespace {
constexpr const char* k_child = "ORVANTA_TEST_CHILD_CASE";
}

bool in_child_case() { return std::getenv(k_child) != nullptr; }

bool run_case_in_child(double timeout_s) {
    if (in_child_case()) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto env = current_env();
    env[k_child] = "1";
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A disabled case asked for by name runs in the child too, instead of
    // the child running nothing and passing.
    auto r = run_command({self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name(),
                          "--gtest_also_run_disabled_tests"},
                         env, timeout_s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return false;
}

void end_child_case() {
    if (!in_child_case()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace testsupport
