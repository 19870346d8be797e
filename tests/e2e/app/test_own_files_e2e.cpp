// The real program among hostile or damaged files of its own folder: a
// record of temporaries naming the user's files, a FIFO or links where the
// settings copy and the record's new text go, a record whose lock another
// process holds. Each start shows its window, saves a capture and ends on
// SIGTERM through its normal exit, and every file of the user stays as it was.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Process;
using testsupport::wait_until;
using testsupport::XSession;

const std::string k_title = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";

struct Folders {
    fs::path home, dir, shots;  // dir: the program's configuration folder
};

// The id of a process that has ended.
pid_t ended_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Entries of a killed writer (an ended process) naming each of `files`
// with its device and inode.
std::string record_naming(const std::vector<fs::path>& files) {
    const pid_t dead = ended_pid();
    std::string text;
    for (const auto& f : files) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) != 0) return {};
        text += std::to_string(dead) + ' ' + std::to_string(std::uint64_t(st.st_dev)) + ' ' +
                std::to_string(std::uint64_t(st.st_ino)) + ' ' + f.string() + '\0';
    }
    return text;
}

bool is_regular(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Case {
    const char* name;
    bool bad_value;  // one setting that does not fit: the start keeps a copy of the file
    std::function<void(XSession&, const Folders&)> prepare;
    std::function<void(const Folders&, Process&)> check;
};

TEST(OwnFilesE2E, HostileFilesOfItsFolderNeitherStallTheProgramNorCostTheUsersFiles) {
    const std::string mine = "the user's own";
    const std::vector<Case> cases = {
        {"a record naming ordinary files", false,
         [&](XSession&, const Folders& f) {
             const std::vector<fs::path> files = {f.home / "holiday.png", f.home / "notes.txt",
                                                  f.shots / "2024-05-01 10_00_00-Desktop.png"};
             for (const auto& p : files) write_bytes(p, mine);
             write_bytes(f.dir / "temporaries", record_naming(files));
             ::chmod((f.dir / "temporaries").c_str(), 0600);
         },
         [&](const Folders& f, Process&) {
             for (const auto& p : {f.home / "holiday.png", f.home / "notes.txt",
                                   f.shots / "2024-05-01 10_00_00-Desktop.png"})
                 EXPECT_EQ(read_bytes(p), mine) << p;
         }},
        {"a FIFO at settings.json.bak", true,
         [](XSession&, const Folders& f) { ASSERT_EQ(::mkfifo((f.dir / "settings.json.bak").c_str(), 0600), 0); },
         [](const Folders& f, Process&) {
             EXPECT_TRUE(is_regular(f.dir / "settings.json.bak"));
             EXPECT_NE(read_bytes(f.dir / "settings.json.bak").find("\"jpeg_quality\": 300"), std::string::npos);
         }},
        {"a symbolic link at settings.json.bak", true,
         [&](XSession&, const Folders& f) {
             write_bytes(f.home / "linked.txt", mine);
             fs::create_symlink(f.home / "linked.txt", f.dir / "settings.json.bak");
         },
         [&](const Folders& f, Process&) {
             EXPECT_EQ(read_bytes(f.home / "linked.txt"), mine);
             EXPECT_TRUE(is_regular(f.dir / "settings.json.bak"));
         }},
        {"a hard link at temporaries.new", false,
         [&](XSession&, const Folders& f) {
             write_bytes(f.home / "linked.txt", mine);
             fs::create_hard_link(f.home / "linked.txt", f.dir / "temporaries.new");
         },
         [&](const Folders& f, Process&) { EXPECT_EQ(read_bytes(f.home / "linked.txt"), mine); }},
        {"the record's lock held by another process", false,
         [](XSession& x, const Folders& f) {
             const std::string record = (f.dir / "temporaries").string();
             x.start({"flock", "--exclusive", record, "sleep", "600"});
             ASSERT_TRUE(wait_until([&] { return x.run({"flock", "--nonblock", record, "true"}).status != 0; }, 10.0))
                 << "the lock was never taken";
         },
         [](const Folders&, Process& app) {
             EXPECT_NE(app.stderr_text().find(" stays locked by another process"), std::string::npos)
                 << app.stderr_text();
         }},
    };
    // One start a case; a fatal failure ends only its own case.
    const auto run_case = [&](const Case& c) {
        XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        const Folders f{x.home(), x.config_home() / "Orvanta", x.home() / "shots"};
        fs::create_directories(f.shots);
        write_bytes(f.dir / "settings.json", "{\n  \"output_dir\": \"" + f.shots.string() +
                                                 "\",\n  \"open_viewer_after\": false,\n  \"copy_to_clipboard\": false" +
                                                 (c.bad_value ? ",\n  \"jpeg_quality\": 300" : "") + "\n}\n");
        ASSERT_NO_FATAL_FAILURE(c.prepare(x, f));
        const auto before = testsupport::files_with_extension(f.shots, ".png");
        const auto a_new_capture = [&] {
            for (const auto& p : testsupport::files_with_extension(f.shots, ".png"))
                if (std::find(before.begin(), before.end(), p) == before.end()) return true;
            return false;
        };

        Process& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
        ASSERT_TRUE(x.wait_window(k_title, 30.0)) << "no window\n" << app.stderr_text();
        ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
        const auto second = x.run({ORVANTA_BINARY, "--capture", "all"}, 20.0);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_TRUE(wait_until(a_new_capture, 20.0)) << "no capture saved\n" << app.stderr_text();
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        EXPECT_TRUE(app.wait(20.0)) << "SIGTERM did not end the program\n" << app.stderr_text();
        EXPECT_FALSE(fs::exists(f.dir / "instance.port")) << "the exit steps did not run";
        c.check(f, app);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
    }
}

}  // namespace
