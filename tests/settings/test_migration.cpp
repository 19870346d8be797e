// Taking over the predecessor's files, and the autostart entry.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/spawn.h"
#include "settings/autostart.h"
#include "settings/migration.h"
#include "settings/settings.h"
#include "support/settings_env.h"

namespace fs = std::filesystem;

namespace {

// Checks how an earlier program's settings and autostart entry are taken over, and how this
// program writes, removes and launches its own entry. The tests work on real files below a
// temporary home and compare whole files, so key order, blanks and line ends all count. entry_for
// gives the full text expected of an entry, with the Exec value already quoted by the caller. Two
// tests form a pair: ReplacedExecutable starts a copy of this test program, which runs
// PrintExecutable and answers through a file.
std::string entry_for(const std::string& exec_value) {
    return "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=" + exec_value + "\nX-GNOME-Autostart-enabled=true\n";
}

// Returns what the migration printed to stderr, so comparing with an empty string asserts a silent
// run. GoogleTest allows one stderr capture at a time, so each start has to be matched by the
// fetch at the end.
std::string run_migration(migrate::Outcome* out = nullptr) {
    ::testing::internal::CaptureStderr();
    migrate::Outcome o = migrate::run();
    if (out) *out = o;
    return ::testing::internal::GetCapturedStderr();
}

TEST(Migration, PredecessorSettingsFiles) {
    struct Case {
        const char* name;
        std::string old_text;  // "-" for no old file
        std::string existing;  // new file present before, "-" for none
        std::string want;      // new file afterwards, "-" for none
    };
    // A rewritten file has its keys sorted, an indent of two, accents left as UTF-8 and no final
    // line break. Only the folder's value changes; version stays 0.
    const std::string sorted =
        "{\n  \"a\": [\n    1\n  ],\n  \"b\": \"\xc3\xa9\",\n  \"output_dir\": \"PICS/Orvanta\",\n  \"version\": 0\n}";
    // The file is rewritten when output_dir names the old default folder, with doubled slashes,
    // "." parts and a trailing slash ignored. Anything else is copied byte for byte: an unaccented
    // name, a path with "..", broken JSON or bytes that are not UTF-8. The odd blanks before "z"
    // show that such a copy is not reformatted. An existing new file wins, even with garbage in
    // it.
    const Case cases[] = {
        {"rewrite", R"({"version": 0, "output_dir": "PICS/Pélmot", "b": "é", "a": [1]})", "-", sorted},
        {"rewrite, trailing slash", R"({"output_dir": "PICS//Pélmot/./", "version": 0, "b": "é", "a": [1]})", "-", sorted},
        {"other folder", R"({"output_dir": "PICS/Pelmot",   "z": 1})", "-", R"({"output_dir": "PICS/Pelmot",   "z": 1})"},
        {"folded .. is another folder", R"({"output_dir": "PICS/x/../Pélmot"})", "-", R"({"output_dir": "PICS/x/../Pélmot"})"},
        {"not JSON", "{\"output_dir\": \"PICS/P\xc3\xa9lmot\"", "-", "{\"output_dir\": \"PICS/P\xc3\xa9lmot\""},
        {"not UTF-8", "{\"output_dir\": \"\xff\"}", "-", "{\"output_dir\": \"\xff\"}"},
        {"new file exists", R"({"output_dir": "PICS/Pélmot"})", "\x01garbage", "\x01garbage"},
        {"no old file", "-", "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        write_bytes(home.config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n");
        auto fill = [&](std::string s) {
            // The search starts over after each replacement and ends because it is case-sensitive:
            // the inserted path ends in "Pics", which does not match "PICS".
            for (auto at = s.find("PICS"); at != std::string::npos; at = s.find("PICS"))
                s.replace(at, 4, (home.root / "Pics").string());
            return s;
        };
        fs::path old_file = home.config / "Pelmot" / "settings.json";
        fs::path new_file = home.config / "Orvanta" / "settings.json";
        if (c.old_text != "-") write_bytes(old_file, fill(c.old_text));
        if (c.existing != "-") write_bytes(new_file, c.existing);
        EXPECT_EQ(run_migration(), "");
        // With nothing to take over, not even the settings folder may appear.
        if (c.want == "-") EXPECT_FALSE(fs::exists(new_file.parent_path()));
        else EXPECT_EQ(read_bytes(new_file), fill(c.want));
        EXPECT_FALSE(fs::exists(new_file.string() + ".tmp"));
        if (c.old_text != "-") {
            EXPECT_EQ(read_bytes(old_file), fill(c.old_text));  // left in place
        }
    }
}

TEST(Migration, RewrittenFileLoadsAsAnUpgradedPredecessorFile) {
    TempHome home;
    write_bytes(home.config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    write_bytes(home.config / "Pelmot" / "settings.json",
                "{\"output_dir\": \"" + (home.root / "Pics" / "P\xc3\xa9lmot").string() +
                    "\", \"capture_delay_ms\": 100, \"open_viewer_after\": false, \"fullscreen_hotkey\": \"F9\"}");
    EXPECT_EQ(run_migration(), "");
    // Equality with the defaults covers several things at once: the old folder has become the
    // default one, the old hotkey arrives under its new name, and the delay and viewer keys leave
    // no difference.
    Settings want = Settings::make_default();
    want.all_screens_hotkey = "F9";
    EXPECT_EQ(Settings::load(), want);
    EXPECT_FALSE(fs::exists(home.config / "Orvanta" / "settings.json.bak"));
}

TEST(Migration, FailuresPrintOneLineAndGoOn) {
    TempHome home;
    write_bytes(home.config / "Pelmot" / "settings.json", "{}");
    // A plain file where a folder is needed makes every path below it fail with "Not a directory",
    // which forces the settings step to fail.
    write_bytes(home.config / "Orvanta", "a file where the folder belongs");
    write_bytes(home.config / "autostart" / "pelmot.desktop", entry_for("/old"));
    EXPECT_EQ(run_migration(), "Orvanta : r\xc3\xa9glages de P\xc3\xa9lmot non repris (Not a directory)\n");
    EXPECT_TRUE(fs::exists(home.config / "autostart" / "orvanta.desktop"));  // the second step still ran

    TempHome other;
    write_bytes(other.config / "autostart" / "pelmot.desktop", entry_for("/old"));
    write_bytes(other.config / "autostart" / "orvanta.desktop" / "x", "");  // a folder in the entry's place
    chmod((other.config / "autostart").c_str(), 0755);
    EXPECT_EQ(run_migration(), "");  // the new entry "exists": only the old one goes
    EXPECT_FALSE(fs::exists(other.config / "autostart" / "pelmot.desktop"));
}

TEST(Migration, PredecessorAutostartEntry) {
    auto exe = Autostart::executable_path();
    ASSERT_TRUE(exe);
    // An entry taken over starts the program now running, here this test binary; the old Exec path
    // is not carried along.
    const std::string mine = entry_for(*Autostart::quote_exec(exe->native()));
    struct Case {
        const char* name;
        std::string old_entry;  // "-" none
        std::string new_entry;  // "-" none
        std::string want_new;   // "-" none
        bool off;
    };
    // An entry counts as switched off through either key, whatever the case of the value, with
    // blanks around "=" and a carriage return allowed. The key must stand in the [Desktop Entry]
    // group; Hidden under an action does not count.
    const Case cases[] = {
        {"taken over", entry_for("/usr/bin/pelmot"), "-", mine, false},
        {"both present", entry_for("/usr/bin/pelmot"), "custom", "custom", false},
        {"switched off, Hidden", "[Desktop Entry]\nExec=pelmot\nHidden=TRUE\n", "-", "-", true},
        {"switched off, GNOME key", "[Desktop Entry]\nExec=pelmot\nX-GNOME-Autostart-enabled = False\r\n", "-", "-", true},
        {"off key in another group", "[Desktop Entry]\nExec=pelmot\n[Desktop Action x]\nHidden=true\n", "-", mine, false},
        {"none", "-", "-", "-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        fs::path old_file = home.config / "autostart" / "pelmot.desktop";
        fs::path new_file = home.config / "autostart" / "orvanta.desktop";
        if (c.old_entry != "-") write_bytes(old_file, c.old_entry);
        if (c.new_entry != "-") write_bytes(new_file, c.new_entry);
        migrate::Outcome out;
        EXPECT_EQ(run_migration(&out), "");
        EXPECT_EQ(out.predecessor_autostart_off, c.off);
        // Unlike the old settings file, the old entry goes in every case, even when it was off or
        // a new one already existed; otherwise both programs could start at login.
        EXPECT_FALSE(fs::exists(old_file));
        if (c.want_new == "-") EXPECT_FALSE(fs::exists(new_file));
        else EXPECT_EQ(read_bytes(new_file), c.want_new);
    }
}

// Writes a stand-in program at `path` that records how it was started.
void write_stand_in(const fs::path& path) {
    // printf adds no line break, so the marker holds exactly the path the script was started by
    // and can be compared directly.
    write_bytes(path, "#!/bin/sh\nprintf '%s' \"$0\" > \"$ORV_MARKER\"\n");
    chmod(path.c_str(), 0755);
}

int run_quiet(const std::vector<std::string>& argv) {
    auto child = platform::spawn_child(argv);
    // A program that could not be started gives -1, so callers expecting 0 fail in that case too.
    if (!child) return -1;
    return platform::wait_child(child->pid);
}

TEST(AutostartEntry, ExecLineQuotingValidatedAndLaunched) {
    struct Case {
        std::string folder;  // part of the stand-in's path
        std::string quoted;  // its form in the Exec line, ROOT for the temporary root
    };
    // Two layers of escaping apply. Inside the quotes a dollar, backtick, quote or backslash gets
    // a backslash, and then the desktop file's string rule doubles each backslash. So $ is written
    // with two backslashes before it and a single backslash becomes four; the C++ literals double
    // them once more. A percent sign is doubled because it would start a field code.
    const Case cases[] = {
        {"with blanks", "\"ROOT/with blanks/run\""},
        {"d$x", "\"ROOT/d\\\\$x/run\""},
        {"q`x", "\"ROOT/q\\\\`x/run\""},
        {"dq\"x", "\"ROOT/dq\\\\\"x/run\""},
        {"bs\\x", "\"ROOT/bs\\\\\\\\x/run\""},
        {"p%x", "\"ROOT/p%%x/run\""},
        {"\xc3\xa9t\xc3\xa9", "\"ROOT/\xc3\xa9t\xc3\xa9/run\""},
    };
    TempHome home;
    fs::path marker = home.root / "marker";
    setenv("ORV_MARKER", marker.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::path exe = home.root / c.folder / "run";
        write_stand_in(exe);
        fs::path entry = home.root / "entries" / "orvanta.desktop";
        ASSERT_TRUE(Autostart::write_desktop_file(entry, exe));
        std::string quoted = c.quoted;
        quoted.replace(quoted.find("ROOT"), 4, home.root.string());
        EXPECT_EQ(read_bytes(entry), entry_for(quoted));
        EXPECT_EQ(run_quiet({"desktop-file-validate", entry.string()}), 0);
        // GLib looks the program up before it undoes "%%", so it refuses to
        // load such an entry at all; the line itself follows the format.
        if (c.folder.find('%') != std::string::npos) continue;
        // Without this, the marker left by the previous row could end the wait below too early.
        fs::remove(marker);
        EXPECT_EQ(run_quiet({"gio", "launch", entry.string()}), 0);
        // gio may return before the launched script has written its marker, so this waits up to
        // 200 times 10 ms, two seconds in all.
        for (int i = 0; i < 200 && read_bytes(marker).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_bytes(marker), exe.string());
    }
    // A line break would end the Exec line and let the rest of the path be read as another line,
    // and the byte 0xFF never occurs in UTF-8. Such paths are refused before any file is made.
    for (std::string bad : {"/a\nb", "/a\rb", "/a\xff"}) {
        fs::path entry = home.root / "bad.desktop";
        auto r = Autostart::write_desktop_file(entry, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().detail, bad.find('\xff') != std::string::npos ? "path is not valid UTF-8"
                                                                           : "line break in the path");
        EXPECT_FALSE(fs::exists(entry));
    }
}

TEST(AutostartEntry, SwitchOffAndOnAgain) {
    TempHome home;
    fs::path entry = home.config / "autostart" / "orvanta.desktop";
    EXPECT_TRUE(Autostart::set_enabled(false));  // nothing there: no error, nothing made
    EXPECT_FALSE(fs::exists(entry.parent_path()));
    EXPECT_TRUE(Autostart::set_enabled(true));  // the folder is created
    const std::string text = read_bytes(entry);
    EXPECT_EQ(text, entry_for(*Autostart::quote_exec(Autostart::executable_path()->native())));
    EXPECT_TRUE(Autostart::set_enabled(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(Autostart::set_enabled(true));
    EXPECT_EQ(read_bytes(entry), text);
}

// A system failure keeps its number: "Is a directory (os error 21)".
TEST(AutostartEntry, WriteFailureCarriesTheOsErrorNumber) {
    TempHome home;
    const fs::path file = home.config / "autostart" / "orvanta.desktop";
    fs::create_directories(file);  // a folder where the entry would go
    auto r = Autostart::write_desktop_file(file, "/usr/bin/orvanta");
    ASSERT_FALSE(r);
    // 21 is EISDIR on Linux.
    EXPECT_EQ(r.error().detail, "Is a directory (os error 21)");
}

// Failures are answered, not swallowed: a file where the folder belongs.
TEST(AutostartEntry, FailuresAreReported) {
    TempHome home;
    write_bytes(home.config / "autostart", "not a folder");
    auto on = Autostart::set_enabled(true);
    ASSERT_FALSE(on);
    EXPECT_FALSE(on.error().detail.empty());
    EXPECT_TRUE(Autostart::set_enabled(false));  // nothing to remove below a file
}

TEST(AutostartEntry, AnEntryThatCannotBeRemovedIsReported) {
    // Root ignores the folder's permission bits, so the removal would succeed and the test would
    // fail.
    if (geteuid() == 0) GTEST_SKIP() << "root removes entries from read-only folders";
    TempHome home;
    ASSERT_TRUE(Autostart::set_enabled(true));
    // On POSIX, deleting a file needs write permission on its folder, not on the file. The mode is
    // restored at the end so that the folder can be emptied again.
    chmod((home.config / "autostart").c_str(), 0555);
    EXPECT_FALSE(Autostart::set_enabled(false));
    EXPECT_TRUE(fs::exists(home.config / "autostart" / "orvanta.desktop"));
    chmod((home.config / "autostart").c_str(), 0755);
}

// A program replaced while it runs: its link reads "... (deleted)".
TEST(AutostartEntry, ReplacedExecutable) {
    TempHome home;
    fs::path copy = home.root / "orv copy";
    // /proc/self/exe is this running test program, so the copy contains PrintExecutable and can be
    // deleted without touching the original.
    fs::copy_file("/proc/self/exe", copy);
    chmod(copy.c_str(), 0755);
    fs::path out = home.root / "out";
    for (std::string mode : {"keep", "gone"}) {
        SCOPED_TRACE(mode);
        // Start the copy, then remove (and maybe re-create) its file while it runs.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child alone, so PrintExecutable still skips itself when the parent
            // reaches it.
            setenv("ORV_EXE_OUT", out.c_str(), 1);
            setenv("ORV_EXE_MODE", mode.c_str(), 1);
            execl(copy.c_str(), copy.c_str(), "--gtest_filter=AutostartEntry.PrintExecutable", nullptr);
            // Reached only if execl fails. _exit leaves without running the exit handlers and
            // stream flushing inherited from the parent.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(read_bytes(out), mode == "keep" ? copy.string() : "error: the program file was removed");
        // The child has either deleted the copy or replaced it with plain text, so the next round
        // needs a working program again.
        fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
    }
}

// Helper run by ReplacedExecutable in a copy of this program.
TEST(AutostartEntry, PrintExecutable) {
    const char* out = getenv("ORV_EXE_OUT");
    if (!out) GTEST_SKIP() << "helper of ReplacedExecutable";
    fs::path self = Autostart::executable_path().value();
    // Linux lets a running program's file be unlinked; from then on its /proc link carries the
    // "(deleted)" suffix. In "keep" mode a new file then takes the same path, and that path
    // without the suffix is the expected answer. In "gone" mode nothing is there and an error is
    // expected.
    fs::remove(self);
    if (std::string(getenv("ORV_EXE_MODE")) == "keep") write_bytes(self, "new version");
    auto r = Autostart::executable_path();
    write_bytes(out, r ? r->string() : "error: " + r.error().detail);
}

}  // namespace
