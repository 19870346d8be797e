// The command line: the pure scan as a table, the path rule, the forwarded
// lines, and every error form against the real binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/entry.h"
#include "support/x_session.h"

namespace {

using Args = std::vector<std::string>;
constexpr std::uint8_t kNone = 255;

const std::string kNeedsValue = "--capture expects region, window, screen, all or last";
const std::string kTwice = "--capture can only be given once";
std::string unknown_arg(const std::string& a) { return "unknown argument: \u201c" + a + "\u201d"; }
std::string unknown_capture(const std::string& w) {
    return "unknown capture: \u201c" + w + "\u201d (region, window, screen, all or last)";
}

struct ScanCase {
    Args args;
    std::string error;       // empty: none
    std::uint8_t request;    // kNone: none
    std::string file;        // empty: none
    std::string screenshot;  // empty: none
    bool hidden_when_set;    // start hidden with start_hidden on (forms without error)
};

const ScanCase kScan[] = {
    {{}, "", 11, "", "", true},
    {{"--capture", "region"}, "", 0, "", "", false},
    {{"--capture", "window"}, "", 1, "", "", false},
    {{"--capture", "screen"}, "", 3, "", "", false},
    {{"--capture", "all"}, "", 5, "", "", false},
    {{"--capture", "last"}, "", 6, "", "", false},
    {{"--capture"}, kNeedsValue, kNone, "", "", false},
    {{"--capture", "Region"}, unknown_capture("Region"), kNone, "", "", false},
    {{"--capture", " region"}, unknown_capture(" region"), kNone, "", "", false},
    {{"--capture", "region", "--capture"}, kNeedsValue, kNone, "", "", false},
    {{"--capture", "region", "--capture", "all"}, kTwice, kNone, "", "", false},
    {{"--capture", "region", "--verbose"}, unknown_arg("--verbose"), kNone, "", "", false},
    {{"--capture", "region", "--capture", "all", "x"}, "", kNone, "x", "", false},
    {{"--help"}, unknown_arg("--help"), kNone, "", "", false},
    {{"--"}, unknown_arg("--"), kNone, "", "", false},
    {{"--screenshot"}, unknown_arg("--screenshot"), kNone, "", "", false},
    {{"--help", "--capture", "all"}, unknown_arg("--help"), kNone, "", "", false},
    // A file wins over every error and request.
    {{"a.png"}, "", kNone, "a.png", "", false},
    {{"--capture", "region", "a.png"}, "", kNone, "a.png", "", false},
    {{"a.png", "--capture", "region"}, "", kNone, "a.png", "", false},
    {{"a.png", "b.png"}, "", kNone, "a.png", "", false},
    {{"-"}, "", kNone, "-", "", false},
    {{"a"}, "", kNone, "a", "", false},
    {{"-x"}, "", kNone, "-x", "", false},
    {{""}, "", kNone, "", "", false},  // the empty argument is a file too (checked below)
    {{"--capture", "bogus", "f"}, "", kNone, "f", "", false},
    {{"--bogus", "f"}, "", kNone, "f", "", false},
    // The value of --capture is skipped, even when it looks like a file.
    {{"--capture", "x.png"}, unknown_capture("x.png"), kNone, "", "", false},
    // A screenshot path skips the request and its errors.
    {{"--screenshot", "/tmp/s.png", "--capture", "all"}, "", kNone, "", "/tmp/s.png", false},
    {{"--screenshot", "a.png", "--screenshot", "b.png"}, "", kNone, "", "b.png", false},
    {{"--screenshot", "--capture"}, "", kNone, "", "--capture", false},
    {{"--screenshot", "a.png", "--screenshot"}, unknown_arg("--screenshot"), kNone, "", "", false},
    {{"--screenshot", "s.png", "f.png"}, "", kNone, "f.png", "s.png", false},
};

// What a file to open set aside is kept as typed, to be said; the file
// alone sets nothing aside.
TEST(Scan, WhatAFileSetsAsideIsKept) {
    const struct {
        Args args;
        const char* ignored;
    } cases[] = {
        {{"a.png"}, ""},
        {{"--capture", "region", "a.png"}, "--capture region"},
        {{"a.png", "--capture", "region"}, "--capture region"},
        {{"a.png", "b.png"}, "b.png"},
        {{"a.png", "a.png"}, "a.png"},
        {{"--capture", "bogus", "f"}, "--capture bogus"},
        {{"--capture", "region"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(entry::scan_arguments(c.args).ignored.value_or(""), c.ignored);
    }
}

TEST(Scan, EveryForm) {
    for (const auto& c : kScan) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto cl = entry::scan_arguments(c.args);
        EXPECT_EQ(cl.error.value_or(""), c.error);
        EXPECT_EQ(cl.request ? code_of(*cl.request) : kNone, c.request);
        if (c.args == Args{""}) EXPECT_EQ(cl.file_to_open, std::optional<std::string>(""));
        else EXPECT_EQ(cl.file_to_open.value_or(""), c.file);
        EXPECT_EQ(cl.screenshot_path.value_or(""), c.screenshot);
        if (c.error.empty()) {
            EXPECT_EQ(entry::starts_hidden(cl, true), c.hidden_when_set);
        }
        EXPECT_FALSE(entry::starts_hidden(cl, false));
    }
}

TEST(Path, MadeAbsoluteOnItsText) {
    const struct {
        const char* path;
        const char* cwd;
        const char* want;  // nullptr: fails
    } cases[] = {
        {"sub/../x.png", "/home/u", "/home/u/sub/../x.png"},
        {"./x.png", "/home/u", "/home/u/x.png"},
        {"x.png", "/", "/x.png"},
        {"a//b/./c", "/home/u", "/home/u/a/b/c"},
        {"dir/", "/home/u", "/home/u/dir/"},
        {".", "/home/u", "/home/u"},
        {"./", "/home/u", "/home/u/"},
        {"/abs/../p", "/home/u", "/abs/../p"},
        {"//net/share/f", "/home/u", "//net/share/f"},
        {"///a//b", "/home/u", "/a/b"},
        {"//", "/home/u", "//"},
        {"x", "//srv", "//srv/x"},
        {"/", "/home/u", "/"},
        {"..", "/home/u", "/home/u/.."},
        {"", "/home/u", nullptr},
        {"x", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = entry::make_absolute(c.path, c.cwd);
        if (c.want) EXPECT_EQ(got.value_or("<none>"), c.want);
        else EXPECT_FALSE(got.has_value());
    }
}

TEST(Forward, RequestLines) {
    const struct {
        Args args;
        const char* want;  // nullptr: nothing forwarded
    } cases[] = {
        {{}, "show\n"},
        {{"--capture", "region"}, "capture region\n"},
        {{"--capture", "window"}, "capture window\n"},
        {{"--capture", "screen"}, "capture screen\n"},
        {{"--capture", "all"}, "capture all\n"},
        {{"--capture", "last"}, "capture last\n"},
        {{"sub/../x.png"}, "open /home/u/sub/../x.png\n"},
        {{"--capture", "all", "/t/a.png"}, "open /t/a.png\n"},
        {{"bad\nname.png"}, nullptr},
        {{"bad\rname.png"}, nullptr},
        {{"bad\xff.png"}, nullptr},
        {{"bad\xc0\xaf.png"}, nullptr},  // overlong "/"
        {{"caf\xc3\xa9.png"}, "open /home/u/caf\xc3\xa9.png\n"},
        {{""}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto got = entry::forward_message(entry::scan_arguments(c.args), "/home/u");
        if (c.want) EXPECT_EQ(got.value_or("<none>"), c.want);
        else EXPECT_FALSE(got.has_value());
    }
}

// Without a display, opening a window would end with "Error: ..." and status
// 1; an exact line and status 2 show that no window was tried.
TEST(Binary, ErrorFormsPrintTheirLineAndOpenNoWindow) {
    char tmpl[] = "/tmp/orvanta-entry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path home = tmpl;
    auto env = testsupport::current_env();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["ORVANTA_UPDATE_BASE"] = testsupport::NO_UPDATE_SERVICE;
    for (const auto& c : kScan) {
        if (c.error.empty()) continue;
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Args argv{ORVANTA_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::run_command(argv, env, 10.0);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Orvanta : " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Nothing is written for an error: no settings folder appears.
    EXPECT_FALSE(std::filesystem::exists(home / ".config" / "Orvanta"));
    std::filesystem::remove_all(home);
}

// A refused start prints its line and ends at once, whatever bytes its path
// holds: a folder name of stray UTF-8 continuation bytes, too long for one
// line of the message window, is cut like any other. The address space is
// bounded so that a cut that never advances ends the start instead of the
// machine's memory.
TEST(Binary, ARefusalNamingAPathOfStrayBytesEndsAtOnce) {
    char tmpl[] = "/tmp/orvanta-entry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path home = tmpl;
    const std::filesystem::path config = home / std::string(100, '\x80');
    std::filesystem::create_directories(config);
    // Writable by all without the sticky bit: the folder above the program's is refused.
    std::filesystem::permissions(config, std::filesystem::perms::all);
    auto env = testsupport::current_env();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = config.string();
    env["ORVANTA_UPDATE_BASE"] = testsupport::NO_UPDATE_SERVICE;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory needs more address space than any bound
    // a runaway cut would meet first: the time limit alone ends it there.
    const char* const bound = "exec \"$0\"";
#else
    const char* const bound = "ulimit -v 4000000; exec \"$0\"";
#endif
    const auto r = testsupport::run_command({"sh", "-c", bound, ORVANTA_BINARY}, env, 10.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Orvanta : fichiers d'instance refus\u00e9s", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("chmod go-w '" + config.string() + "'\n"), std::string::npos) << r.err;
    std::filesystem::remove_all(home);
}

}  // namespace
