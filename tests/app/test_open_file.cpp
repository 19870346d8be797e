// Opening a file on the "orvanta-open" worker: the size is checked before
// anything is read, and an accepted file still opens.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "output/image_codec.h"
#include "../output/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_output;

ImageOpenedPayload open_through_worker(const fs::path& path) {
    ImageOpenedPayload got;
    auto post = std::make_shared<std::function<void(AppEvent)>>(
        [&](AppEvent e) { got = std::move(std::get<ImageOpenedPayload>(e.payload)); });
    app::open_image_worker(post, 3, path);
    return got;
}

TEST(OpenFile, HugeFileIsRefusedBeforeItIsRead) {
    TempDir dir;
    const fs::path huge = dir.path / "huge.png";
    {
        // Sparse: 3 GiB long, nothing stored; a PNG signature in front.
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        ASSERT_EQ(::write(fd, sig, sizeof sig), 8);
        ASSERT_EQ(::ftruncate(fd, 3ll << 30), 0);
        ::close(fd);
    }
    const auto got = open_through_worker(huge);
    ASSERT_TRUE(std::holds_alternative<std::string>(got.outcome));
    EXPECT_EQ(std::get<std::string>(got.outcome).rfind("file too large (3072 MB", 0), 0u)
        << std::get<std::string>(got.outcome);
    rusage use{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &use), 0);
    EXPECT_LT(use.ru_maxrss, 300 * 1024) << "peak resident memory, KiB";

    // A file at the limit's side that the decoder takes opens as before.
    const fs::path small = dir.path / "small.bmp";
    auto bytes = output::encode_image(photo_picture(16, 9), OutputFormat::Bmp);
    ASSERT_TRUE(bytes);
    write_file(small, *bytes);
    const auto opened = open_through_worker(small);
    ASSERT_TRUE(std::holds_alternative<SharedImage>(opened.outcome));
    EXPECT_EQ(std::get<SharedImage>(opened.outcome)->width, 16u);
    EXPECT_EQ(opened.generation, 3u);
}

// A file behind a folder that may not be entered is not "not a file": the
// reason is told. Run by an unprivileged account, since root enters anyway.
TEST(OpenFile, AFolderWithoutPermissionSaysSo) {
    TempDir dir;
    const fs::path locked = dir.path / "locked";
    fs::create_directories(locked);
    write_file(locked / "a.png", std::vector<unsigned char>{0x89, 'P', 'N', 'G'});
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            _exit(10);
        if (::getuid() == 0) _exit(11);
        const auto got = open_through_worker(locked / "a.png");
        if (std::holds_alternative<NotRegularFile>(got.outcome)) _exit(12);
        if (!std::holds_alternative<std::string>(got.outcome)) _exit(13);
        _exit(std::get<std::string>(got.outcome) == std::generic_category().message(EACCES) ? 0 : 14);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "12: read as not a file";
    // A file that is not there still reads as not a file.
    EXPECT_TRUE(std::holds_alternative<NotRegularFile>(open_through_worker(dir.path / "none.png").outcome));
}

}  // namespace
