/*
 * Checks the table of thread roles against what the kernel reports: names must be distinct and
 * short enough, and a thread started for a role must show its kernel name under /proc/self/task.
 * The second test parks its threads on one shared future, so a single scan finds them together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "core/threads.h"

namespace {

std::set<std::string> kernel_names_of_this_process() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name)) names.insert(name);
    }
    return names;
}

TEST(Threads, NamesFitTheKernelAndAreDistinct) {
    std::set<std::string_view> names, kernel_names;
    for (const core::ThreadName& row : core::thread_table()) {
        EXPECT_TRUE(row.name.starts_with("orvanta-")) << row.name;
        // Linux keeps 16 bytes for a thread's name, the ending null included, so 15 is the longest
        // that fits.
        EXPECT_LE(row.kernel.size(), 15u) << row.name;
        EXPECT_FALSE(row.kernel.empty()) << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
        EXPECT_TRUE(kernel_names.insert(row.kernel).second) << "twice in the kernel: " << row.kernel;
    }
}

// Every role's thread, alive at once, is found under its kernel name.
TEST(Threads, AStartedThreadCarriesItsRolesName) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> started;
    for (const core::ThreadName& row : core::thread_table()) {
        std::promise<void> named;
        auto ready = named.get_future();
        std::string why;
        // The thread holds named by reference, and named lives for one pass of the loop, hence the
        // wait on ready before the pass ends.
        auto t = core::start_thread(row.role, [&named, released] {
            named.set_value();
            released.wait();
        }, &why);
        ASSERT_TRUE(t) << row.name << ": " << why;
        ready.wait();
        started.push_back(std::move(*t));
    }
    // Read before the release, since a finished thread loses its entry there.
    const std::set<std::string> seen = kernel_names_of_this_process();
    release.set_value();
    for (std::thread& t : started) t.join();
    for (const core::ThreadName& row : core::thread_table())
        EXPECT_TRUE(seen.count(std::string(row.kernel))) << row.name << " not seen as " << row.kernel;
}

}  // namespace
