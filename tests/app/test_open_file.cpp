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
#include <future>
#include <thread>

#include "app/app.h"
#include "core/threads.h"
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

namespace {

std::uint32_t crc32_of(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// A PNG whose header says `width` × 1 and that holds no pixels.
std::vector<std::uint8_t> png_header_only(std::uint32_t width) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_be32(png, 13);
    const std::size_t chunk = png.size();
    for (char c : std::string("IHDR")) png.push_back(std::uint8_t(c));
    put_be32(png, width);
    put_be32(png, 1);
    for (std::uint8_t b : {8, 6, 0, 0, 0}) png.push_back(b);
    std::vector<std::uint8_t> crc_of(png.begin() + std::ptrdiff_t(chunk), png.end());
    put_be32(png, crc32_of(crc_of, 0));
    put_be32(png, 0);
    for (char c : std::string("IEND")) png.push_back(std::uint8_t(c));
    put_be32(png, 0xAE426082u);
    return png;
}

}  // namespace

// A requester waiting on an open (a second start) learns what became of
// the file once it was read: a file that is none or holds no picture the
// program can read is no "taken", whether an editor is shown or not.
TEST(OpenFile, ARequesterLearnsWhetherTheFileOpened) {
    TempDir dir;
    auto tiff = output::encode_image(screen_picture(64, 48), OutputFormat::Tiff, 80);
    ASSERT_TRUE(tiff);
    tiff->resize(tiff->size() / 2);
    write_file(dir.path / "truncated.tiff", *tiff);
    write_file(dir.path / "wide.png", png_header_only(0x80000000u));
    write_file(dir.path / "widest.png", png_header_only(0x7FFFFFFFu));
    auto png = output::encode_image(screen_picture(8, 8), OutputFormat::Png, 80);
    ASSERT_TRUE(png);
    write_file(dir.path / "fine.png", *png);
    const struct {
        const char* file;
        OpenAnswer want;
    } cases[] = {
        {"missing.png", OpenAnswer::Unreadable}, {"", OpenAnswer::Unreadable},  // the folder itself
        {"truncated.tiff", OpenAnswer::Unreadable}, {"wide.png", OpenAnswer::Unreadable},
        {"widest.png", OpenAnswer::Unreadable},  {"fine.png", OpenAnswer::Taken},
    };
    for (const bool editor_shown : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (editor_shown ? ", editor shown" : ""));
            AppParts parts;
            parts.settings = Settings::make_default();
            parts.ports.send = [](gui::ViewportCommand) {};
            parts.ports.time = [] { return 1.0; };
            App app(std::move(parts));
            if (editor_shown)
                app.replace_screen_with_editor(Editor::make(share(Image(4, 4)), "doc", LocalDateTime::now(), std::nullopt));
            auto taken = std::make_shared<std::promise<OpenAnswer>>();
            auto answer = taken->get_future();
            app.shared->post(AppEvent{AppEventKind::OpenRequest, PathPayload{dir.path / c.file, taken}});
            app.handle_events();
            for (int i = 0; i < 1000 && answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                app.handle_events();
            }
            ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
            EXPECT_EQ(answer.get(), c.want);
            if (c.want == OpenAnswer::Unreadable && editor_shown) {
                ASSERT_NE(app.editors.shown(), nullptr);
                EXPECT_FALSE(app.editors.shown()->notice.empty()) << "said where the user looks";
                EXPECT_EQ(app.editors.shown()->notice_kind, NoticeKind::Failure);
            }
            app.clipboard_link->close_and_join();
        }
    }
    // A read that cannot start answers its requester at once.
    {
        AppParts parts;
        parts.settings = Settings::make_default();
        parts.ports.send = [](gui::ViewportCommand) {};
        parts.ports.time = [] { return 1.0; };
        App app(std::move(parts));
        auto taken = std::make_shared<std::promise<OpenAnswer>>();
        auto answer = taken->get_future();
        app.shared->post(AppEvent{AppEventKind::OpenRequest, PathPayload{dir.path / "fine.png", taken}});
        core::refuse_thread_starts([](core::ThreadRole role) { return role == core::ThreadRole::Open; });
        app.handle_events();
        core::refuse_thread_starts({});
        ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
        EXPECT_EQ(answer.get(), OpenAnswer::Unreadable);
        app.clipboard_link->close_and_join();
    }
}
