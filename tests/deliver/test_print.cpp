// Printing and opening with a recording stand-in for xdg-open first on PATH:
// a compiled program (a shell would hold descriptors of its own) that lists
// /proc/self/fd before opening anything and records what it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

#include "deliver/deliver.h"
#include "deliver_support.h"
#include "i18n/i18n.h"

using namespace testing_output;

namespace {

// Runs the print and open calls against a small C program that is compiled anew for each test,
// then checks what that program wrote down. The fixture puts the program first on PATH and points
// the runtime folder and the record file into a temporary directory, all through environment
// variables that the launched child inherits. Each launch appends one line to the record file,
// while the messages meant for the user are collected through a callback. Both are polled with a
// time limit, because a test may look before they have arrived. The tests cover the handed-over
// file, leftover children, failure messages, and the choice and cleaning of the print folder.
const char* STANDIN = R"(
#include <dirent.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char** argv) {
    char fds[4096] = "";
    DIR* d = opendir("/proc/self/fd");
    int own = dirfd(d);
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
        strcat(fds, e->d_name);
        strcat(fds, ",");
    }
    closedir(d);
    const char* arg = argc > 1 ? argv[1] : "";
    struct stat st;
    int fmode = stat(arg, &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", arg);
    int pmode = stat(dirname(copy), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    FILE* f = fopen(getenv("STANDIN_RECORD"), "a");
    fprintf(f, "%d|%s|%s|%o|%o\n", argc, arg, fds, fmode, pmode);
    fclose(f);
    const char* code = getenv("STANDIN_EXIT");
    return code ? atoi(code) : 0;
}
)";

struct Record {
    int argc = 0;
    std::string arg, fds, file_mode, folder_mode;
};

class Print : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path / "bin");
        fs::create_directories(dir.path / "empty");
        write_file(dir.path / "standin.c", std::vector<std::uint8_t>(STANDIN, STANDIN + std::strlen(STANDIN)));
        int st = -1;
        // The compiler's messages are folded into the output so that a failed build shows them in
        // the assertion.
        std::string out = run("cc -O1 -o " + quote(dir.path / "bin/xdg-open") + " " + quote(dir.path / "standin.c") + " 2>&1", &st);
        ASSERT_EQ(st, 0) << out;
        // Copied into a string before PATH is changed, since setenv may invalidate the pointer
        // getenv returned.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The old PATH stays behind the new entry so that tools such as qpdf are still found.
        setenv("PATH", ((dir.path / "bin").string() + ":" + old_path).c_str(), 1);
        setenv("STANDIN_RECORD", (dir.path / "record").c_str(), 1);
        unsetenv("STANDIN_EXIT");
        setenv("XDG_RUNTIME_DIR", (dir.path / "run").c_str(), 1);
        fs::create_directory(dir.path / "run");
    }
    // The environment belongs to the whole process, so PATH must be put back even after a test
    // that pointed it at the empty directory.
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("STANDIN_EXIT");
    }

    // Parses the whole record file again on each try, up to 300 tries 10 ms apart, about 3 s. On
    // timeout it returns whatever is there, so callers check the size before indexing.
    std::vector<Record> records(std::size_t want) {
        std::vector<Record> out;
        for (int i = 0; i < 300; ++i) {
            out.clear();
            std::istringstream in(std::string(reinterpret_cast<const char*>(read_file(dir.path / "record").data()),
                                              read_file(dir.path / "record").size()));
            std::string line;
            while (std::getline(in, line)) {
                Record r;
                std::istringstream l(line);
                std::string argc;
                std::getline(l, argc, '|');
                r.argc = std::atoi(argc.c_str());
                std::getline(l, r.arg, '|');
                std::getline(l, r.fds, '|');
                std::getline(l, r.file_mode, '|');
                std::getline(l, r.folder_mode, '|');
                out.push_back(r);
            }
            if (out.size() >= want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }

    // The notices posted so far, waiting until `want` have come.
    std::vector<std::string> notices(std::size_t want) {
        // `got` keeps its contents between calls, so `want` counts from the last got.clear(), not
        // from this call.
        for (int i = 0; i < 300 && got.size() < want; ++i) {
            for (auto& text : notices_seen.take()) got.push_back(std::move(text));
            if (got.size() < want) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    render::RenderDoc doc() {
        render::RenderDoc d;
        d.image = share(photo_picture(40, 30));
        return d;
    }

    TempDir dir;
    std::string old_path;
    Notices notices_seen;
    std::vector<std::string> got;
};

// Counts the processes whose parent is this one. Ended children that nobody has waited for count
// too, as they keep their /proc entry until reaped.
int live_children() {
    int n = 0;
    std::string me = std::to_string(getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), {});
        // The command name stands in parentheses and may itself hold some: in "12 (a) b) S 77"
        // only the last ")" ends it. Skipping two characters from there leaves "S 77", the state
        // and the parent's id.
        auto close = stat.rfind(')');
        // A process that ended after it was listed can leave nothing to read.
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me) ++n;
    }
    return n;
}

TEST_F(Print, HandsOverOnePrivateAbsoluteFile) {
    deliver::print_worker(doc(), notices_seen.notify());
    EXPECT_EQ(notices(1), std::vector<std::string>{i18n::tr("app.print_opening")});
    auto r = records(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].argc, 2);
    EXPECT_EQ(fs::path(r[0].arg).parent_path(), dir.path / "run" / "orvanta-impression");
    EXPECT_EQ(r[0].fds, "0,1,2,");
    EXPECT_EQ(r[0].file_mode, "600");
    EXPECT_EQ(r[0].folder_mode, "700");
    int st = -1;
    run("qpdf --check " + quote(r[0].arg) + " >/dev/null 2>&1", &st);
    EXPECT_EQ(st, 0);
}

TEST_F(Print, TwentyPrintsAndOpensLeaveNoChildren) {
    write_file(dir.path / "shot.png", {1});
    // Eight prints here and four rounds of three opens below make the 20 records awaited.
    for (int i = 0; i < 8; ++i) {
        deliver::print_worker(doc(), notices_seen.notify());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct file names
    }
    for (int i = 0; i < 4; ++i) {
        (void)deliver::open_folder(dir.path / "shot.png");
        (void)deliver::open_folder(dir.path / "gone" / "sub");
        deliver::open_web_site();
    }
    auto r = records(20);
    ASSERT_EQ(r.size(), 20u);
    int folders = 0, missing_parent = 0, web = 0;
    // Records are counted by kind, not by position, because separate children may write in any
    // order.
    for (const auto& rec : r) {
        EXPECT_EQ(rec.fds, "0,1,2,") << rec.arg;
        EXPECT_EQ(rec.argc, 2);
        folders += rec.arg == dir.path.string();
        missing_parent += rec.arg == (dir.path / "gone").string();
        web += rec.arg.rfind("https://", 0) == 0;
    }
    EXPECT_EQ(folders, 4);
    EXPECT_EQ(missing_parent, 4);
    EXPECT_EQ(web, 4);
    // Only the prints are given a callback, hence eight notices for twenty launches.
    EXPECT_EQ(notices(8).size(), 8u);
    int alive = 0;
    // Reaping may lag behind the notices: give a loaded machine up to 10 s.
    for (int i = 0; i < 1000 && (alive = live_children()) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(alive, 0) << "children left unreaped";
}

TEST_F(Print, FailuresEndInPrintFailed) {
    // The child starts properly and then exits with 3, so the opening notice comes first and the
    // refusal second.
    setenv("STANDIN_EXIT", "3", 1);
    deliver::print_worker(doc(), notices_seen.notify());
    auto n = notices(2);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0], i18n::tr("app.print_opening"));
    EXPECT_EQ(n[1], i18n::tr_args("app.print_failed", {i18n::tr_args("capture.print_refused", {"3"})}));
    unsetenv("STANDIN_EXIT");

    got.clear();
    // With no xdg-open to be found, the failure is the only notice expected: the opening one must
    // not precede it.
    setenv("PATH", (dir.path / "empty").c_str(), 1);
    deliver::print_worker(doc(), notices_seen.notify());
    EXPECT_EQ(notices(1), std::vector<std::string>{i18n::tr_args(
                              "app.print_failed", {"xdg-open : No such file or directory (os error 2)"})});

    fs::path folder = dir.path / "run" / "orvanta-impression";
    struct { const char* what; std::function<void()> make; const char* reason; } cases[] = {
        {"link", [&] { fs::remove_all(folder); fs::create_directory(dir.path / "real");
                       fs::create_directory_symlink(dir.path / "real", folder); }, "not a real folder"},
        {"0750", [&] { fs::remove_all(folder); fs::create_directory(folder); fs::permissions(folder, fs::perms(0750)); },
         "readable by other accounts"},
    };
    // PATH still holds only the empty directory, so getting the folder's message rather than the
    // xdg-open one shows that the folder is checked before the launch.
    for (const auto& c : cases) {
        c.make();
        got.clear();
        deliver::print_worker(doc(), notices_seen.notify());
        EXPECT_EQ(notices(1), std::vector<std::string>{i18n::tr_args(
                                  "app.print_failed", {folder.string() + ": " + c.reason})}) << c.what;
        // Removes the link itself, not the folder it points to.
        fs::remove(folder);
    }
}

TEST_F(Print, FolderChoiceAndCleanUp) {
    // A relative runtime directory must be passed over in favour of the cache directory, where the
    // subfolder also has another name.
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
    EXPECT_EQ(deliver::print_folder(), dir.path / "cache" / "Orvanta" / "impression");
    setenv("XDG_RUNTIME_DIR", (dir.path / "run").c_str(), 1);
    fs::path folder = deliver::print_folder();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    // Creates a one-byte file and sets its times back by `age_s` seconds, so that age can be
    // tested without waiting.
    auto make = [&](const char* n, long age_s) {
        write_file(folder / n, {1});
        struct utimbuf t {};
        t.actime = t.modtime = ::time(nullptr) - age_s;
        utime((folder / n).c_str(), &t);
    };
    // The first two are two days old and named like prints, so they must go. The third is only an
    // hour old, "shot.pdf" has another name form, and the last has seven digits before the dash
    // instead of eight, so these three must stay.
    make("20200101-000000000.pdf", 2 * 86400);
    make("20200101-000000001.png", 2 * 86400);
    make("20200101-000000002.pdf", 3600);
    make("shot.pdf", 2 * 86400);
    make("2020010-000000000.pdf", 2 * 86400);
    // Printing is what sets off the cleaning; the notice is awaited before the folder is looked
    // at.
    deliver::print_worker(doc(), notices_seen.notify());
    EXPECT_EQ(notices(1).size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "20200101-000000000.pdf"));
    EXPECT_FALSE(fs::exists(folder / "20200101-000000001.png"));
    EXPECT_TRUE(fs::exists(folder / "20200101-000000002.pdf"));
    EXPECT_TRUE(fs::exists(folder / "shot.pdf"));
    EXPECT_TRUE(fs::exists(folder / "2020010-000000000.pdf"));
}

}  // namespace
