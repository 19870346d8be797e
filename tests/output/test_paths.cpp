// File-name template, free names, titles, formats and display paths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <utime.h>

#include "output/output.h"
#include "test_support.h"
#include "core/text.h"

using namespace testing_output;

namespace {

// 2024-03-05 14:07:09.123 at offset 0.
const LocalDateTime TIME{1709647629123, 0};

// One expansion: the template, the window title put in for ${title}, and the whole name that must
// come out. Time and settings are the same for each case.
struct TemplateCase {
    const char* pattern;
    const char* title;
    const char* expected;
};

TEST(Template, ExpandsEveryVariable) {
    // An empty USERNAME must give way to USER, and a missing COMPUTERNAME to HOSTNAME. The line
    // break in HOSTNAME checks that the value ends there, so the last part of the name is "box"
    // and not "box__second".
    setenv("USERNAME", "", 1);  // empty: skipped
    setenv("USER", "al", 1);
    setenv("USERDOMAIN", "HOME", 1);
    unsetenv("COMPUTERNAME");
    setenv("HOSTNAME", "box\r\nsecond", 1);
    // In the capturetime cases the first d is a marker and not part of the date format: "dddd"
    // leaves "ddd", which reads as the day 05 and a plain d. Variable names are case-sensitive,
    // unknown ones vanish and an unclosed one stays as text. Characters unfit for a file name
    // become one "_" each, with the two-byte U+0085 counting as one.
    const TemplateCase cases[] = {
        {"${capturetime:d\"yyyy-MM-dd HH_mm_ss\"}-${title}", "Inbox - Mozilla Firefox", "2024-03-05 14_07_09-Inbox"},
        {"${capturetime:dHH:mm}", "", "14_07"},
        {"${capturetime:x}", "", "2024-03-05 14_07_09"},
        {"${capturetime:}", "", "2024-03-05 14_07_09"},
        {"${capturetime}", "", "2024-03-05 14_07_09"},
        {"a${capturetime:d\"\"}b", "", "ab"},
        {"${capturetime:dddd MMMM yyy}", "", "05d March 24y"},
        {"${capturetime:dMMM yy hh tt fff 100%}", "", "Mar 24 02 PM 123 100"},
        {"${YYYY}${MM}${DD}-${hh}${mm}${ss}", "", "20240305-140709"},
        {"${yyyy}${Title}${num}${}x", "t", "x"},
        {"shot ${title", "t", "shot ${title"},
        {" ... ", "", "capture"},
        {"${title}", "a/b: c", "a_b_ c"},
        {"${title}", "q\"<>|*?\\\x01\x7f\xc2\x85z", "q__________z"},
        {"${title}", "Über · 写真", "Über · 写真"},
        {"${title}", "Docs - Google Chrome - Mozilla Firefox", "Docs"},
        {"sub/${title}", "x", "sub/x"},
        {"/abs/${title}", "x", "/abs/x"},
        {"../${title}", "x", "../x"},  // literal text stays as written
        {"${title}/${YYYY}", "..", "_/2024"},
        {"${title}/${YYYY}", ".", "_/2024"},
        {"a/.${title}/b", ".", "a/_/b"},
        {"${title}", "..", "capture"},
        {"x.${title}", "..", "x"},
        {"${user}@${hostname}.${domain}", "", "al@box.HOME"},
        // Only the template's own leading "/" makes an absolute path; empty components become "_".
        {"${title}/x", "", "x"},
        {"${title}//${YYYY}", "", "2024"},
        {"${title}/${title}/x", "", "x"},
        {"a/${title}/b", "", "a/_/b"},
        {"a/${title}", "", "a/_"},
        {"a//b", "", "a/_/b"},
        {"  /abs/${title}", "x", "/abs/x"},
    };
    for (const auto& c : cases) {
        // A new Settings per case keeps a number used up by one template from reaching the next.
        Settings s;
        EXPECT_EQ(output::expand_file_name(c.pattern, c.title, TIME, s), c.expected) << c.pattern;
    }
    // The environment belongs to the whole process, so these values are removed before other tests
    // can see them.
    unsetenv("HOSTNAME");
    unsetenv("USERDOMAIN");
    unsetenv("USER");
}

TEST(Template, NumAdvancesAndWraps) {
    Settings s;
    s.next_number = 7;
    // Each ${NUM} takes the next number and advances it, even twice within one template: 7 and 8
    // are used and 9 is left in the settings. Six digits is a minimum width, and the argument
    // after the colon changes nothing.
    EXPECT_EQ(output::expand_file_name("n${NUM}-${NUM:x}", "", TIME, s), "n000007-000008");
    EXPECT_EQ(s.next_number, 9u);
    s.next_number = 1234567;
    // A number of seven digits is written in full, not cut to six.
    EXPECT_EQ(output::expand_file_name("${NUM}", "", TIME, s), "1234567");
    // The largest 32-bit value is still used as it is; after it the counter goes on from 0.
    s.next_number = 4294967295u;
    EXPECT_EQ(output::expand_file_name("${NUM}", "", TIME, s), "4294967295");
    EXPECT_EQ(s.next_number, 0u);
}

TEST(Paths, OutputPathJoinsFolderNameAndExtension) {
    Settings s;
    s.output_dir = "/pics/Orvanta";
    s.filename_pattern = "${title}";
    // The Bmp case has an empty title, which shows that the fallback name "capture" also gets its
    // folder and extension.
    struct { OutputFormat f; const char* title; const char* path; } cases[] = {
        {OutputFormat::Png, "a", "/pics/Orvanta/a.png"},
        {OutputFormat::Jpg, "b", "/pics/Orvanta/b.jpg"},
        {OutputFormat::Bmp, "", "/pics/Orvanta/capture.bmp"},
        {OutputFormat::Gif, "c", "/pics/Orvanta/c.gif"},
        {OutputFormat::Tiff, "d", "/pics/Orvanta/d.tiff"},
    };
    for (const auto& c : cases) {
        s.format = c.f;
        EXPECT_EQ(output::output_path(c.title, TIME, s), fs::path(c.path));
    }
    // An absolute template replaces the save folder, but the extension of the chosen format is
    // still added.
    s.filename_pattern = "/elsewhere/${title}";
    s.format = OutputFormat::Png;
    EXPECT_EQ(output::output_path("x", TIME, s), fs::path("/elsewhere/x.png"));
}

// A template whose first value is empty stays inside the save folder.
TEST(Paths, TemplateStaysInsideTheSaveFolder) {
    Settings s;
    s.output_dir = "/pics/Orvanta";
    // With an empty title the plain expansion would be "/2024". Joined to a folder, an absolute
    // path replaces it, so the file would land in the root directory.
    s.filename_pattern = "${title}/${YYYY}";
    EXPECT_EQ(output::output_path("", TIME, s), fs::path("/pics/Orvanta/2024.png"));
}

// Long titles are cut at a character boundary to what the folder takes,
// extension and " (N)" kept; the temporary fits too.
TEST(Paths, NamesFitTheFolder) {
    TempDir dir;
    const std::size_t max = output::name_limit(dir.path);
    EXPECT_EQ(max, 255u);
    // The folder may not exist yet when a name is chosen, and the limit must still be a usable
    // number.
    EXPECT_EQ(output::name_limit(dir.path / "not" / "yet"), 255u);
    Settings s;
    s.output_dir = dir.path;
    s.filename_pattern = "${title}";
    std::string cjk;
    for (int i = 0; i < 100; ++i) cjk += "写";  // 3 bytes each
    // Covers a title that is far too long, one that fits with little to spare (225 + 4 bytes), and
    // 3-byte characters. The leading "x" moves the character starts from 0, 3, 6 to 1, 4, 7, so a
    // cut at a fixed byte meets them at another place.
    for (const std::string& title : {std::string(300, 'a'), std::string(225, 'b'), cjk, "x" + cjk + cjk}) {
        const fs::path p = output::output_path(title, TIME, s);
        const std::string name = p.filename().string();
        EXPECT_LE(name.size(), max);
        EXPECT_TRUE(name.ends_with(".png")) << name;
        EXPECT_EQ(p.parent_path(), dir.path);
        EXPECT_TRUE(text::valid_utf8(name)) << name;
        // Creates the file, so that unique_path has to move on to " (2)" and find room for it in a
        // name that may already be full.
        write_file(p, {1});
        const fs::path second = output::unique_path(p, max).value();
        EXPECT_LE(second.filename().string().size(), max);
        EXPECT_TRUE(second.filename().string().ends_with(" (2).png")) << second;
        const fs::path temp = output::temporary_path(second, max);
        EXPECT_LE(temp.filename().string().size(), max);
        // The process number sets the temporary files of two running programs apart. It has to
        // survive the shortening along with ".part".
        EXPECT_TRUE(temp.filename().string().ends_with("." + std::to_string(getpid()) + ".part"));
    }
    // Of the 16 bytes " (12)" takes 5 and ".png" 4, which leaves 7 for the stem.
    EXPECT_EQ(output::fit_file_name("/d/" + std::string(20, 'n') + " (12).png", 16), fs::path("/d/nnnnnnn (12).png"));
    EXPECT_EQ(output::fit_file_name("/d/short.png", 16), fs::path("/d/short.png"));
}

TEST(Paths, UniquePathFindsFreeSibling) {
    TempDir dir;
    // The content does not matter here, as unique_path is asked about names.
    auto touch = [&](const char* n) { write_file(dir.path / n, {1}); };
    touch("shot.png");
    touch("shot (2).png");
    touch(".bashrc");
    touch("archive.tar.gz");
    // A link whose target does not exist counts as a free name, as the last case expects.
    fs::create_symlink(dir.path / "missing", dir.path / "dangling.png");
    // The number goes before the last extension, so "archive.tar.gz" becomes "archive.tar (2).gz".
    // The leading dot of ".bashrc" starts no extension, and the number goes to the end. "shot"
    // gets 3 because 2 is taken.
    struct { const char* in; const char* out; } cases[] = {
        {"shot.png", "shot (3).png"}, {".bashrc", ".bashrc (2)"}, {"archive.tar.gz", "archive.tar (2).gz"},
        {"free.png", "free.png"},     {"dangling.png", "dangling.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(output::unique_path(dir.path / c.in).value(), dir.path / c.out) << c.in;
}

// A path the system cannot be handed, and a name that no number can set
// free, end in a failure: both used to look for a free name forever.
TEST(Paths, UniquePathFailsWhereNoNameCanBeFree) {
    TempDir dir;
    write_file(dir.path / "shots", {1});
    // Seen as ".../shots" by the system, which exists: every candidate "taken".
    const fs::path with_nul = dir.path / (std::string("shots") + '\0' + "x/name.png");
    // Cut to 8 bytes, every "longstem (n).abcdef" comes out as "longstem".
    write_file(dir.path / "longstem.abcdef", {1});
    // Both names must exist: the full one starts the search, and this short one blocks each
    // candidate after the cut.
    write_file(dir.path / "longstem", {1});
    struct {
        fs::path path;
        std::size_t max_name;
        const char* reason;
    } cases[] = {
        {with_nul, SIZE_MAX, "the path holds a NUL character"},
        {dir.path / "longstem.abcdef", 8, "no free name of this kind (100000 tried)"},
    };
    for (const auto& c : cases) {
        auto r = output::unique_path(c.path, c.max_name);
        // The message is built only when the assertion fails, which is when r does hold a value to
        // print.
        ASSERT_FALSE(r) << r.value();
        EXPECT_EQ(r.error().detail, c.reason);
    }
    // check_path must refuse the same path by itself, while the plain path to the existing file
    // passes.
    EXPECT_FALSE(output::check_path(with_nul));
    EXPECT_TRUE(output::check_path(dir.path / "shots"));
}

TEST(Paths, FormatFromPath) {
    // Case does not matter, and only the last component counts, so "dir.png/x" has no format.
    // ".png" is a hidden file without an extension. A byte that is not valid UTF-8 must give no
    // match instead of an error.
    struct { const char* path; std::optional<OutputFormat> f; } cases[] = {
        {"A.JPEG", OutputFormat::Jpg}, {"x.Tif", OutputFormat::Tiff}, {"d/x.tiff", OutputFormat::Tiff},
        {"p.png", OutputFormat::Png},  {"b.BMP", OutputFormat::Bmp},  {"g.gif", OutputFormat::Gif},
        {"x", std::nullopt},           {".png", std::nullopt},        {"x.webp", std::nullopt},
        {"..", std::nullopt},          {"x.p\xffng", std::nullopt},   {"dir.png/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(output::format_from_path(c.path), c.f) << c.path;
    // The extension a capture is written under, and back.
    const struct { OutputFormat f; const char* ext; } written[] = {
        {OutputFormat::Png, "png"}, {OutputFormat::Jpg, "jpg"},   {OutputFormat::Bmp, "bmp"},
        {OutputFormat::Gif, "gif"}, {OutputFormat::Tiff, "tiff"},
    };
    // The two functions have to agree, or a file written under one extension would not be
    // recognised later.
    for (const auto& w : written) {
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(output::extension_of(w.f), w.ext);
        EXPECT_EQ(output::format_from_path(std::string("x.") + w.ext), w.f);
    }
}

TEST(Paths, DisplayPath) {
    std::optional<fs::path> home = fs::path("/home/al");
    // "/home/al" is a prefix of this text but not a parent folder, so the comparison has to go by
    // whole components.
    EXPECT_EQ(output::display_path("/home/alice/x.png", home), "/home/alice/x.png");
    EXPECT_EQ(output::display_path("/home/al", home), "~");
    EXPECT_EQ(output::display_path("/home/al/Pictures/x.png", home), "~/Pictures/x.png");
    // A home folder given with a trailing slash must shorten the path in the same way.
    EXPECT_EQ(output::display_path("/home/al/Pictures/x.png", fs::path("/home/al/")), "~/Pictures/x.png");
    EXPECT_EQ(output::display_path("/home/al/x.png", std::nullopt), "/home/al/x.png");
    // The byte FF can never occur in UTF-8. It is shown as U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(output::display_path("/tmp/\xff.png", home), "/tmp/\xEF\xBF\xBD.png");
}

TEST(Paths, NewestCapture) {
    TempDir dir;
    // Sets the file's age by hand, since files written one after another could carry the same time
    // and leave their order open.
    auto make = [&](const char* n, long age_s) {
        write_file(dir.path / n, {1});
        struct utimbuf t {};
        t.actime = t.modtime = ::time(nullptr) - age_s;
        utime((dir.path / n).c_str(), &t);
    };
    Settings s;
    s.output_dir = dir.path;
    // Neither file counts as a capture, although both are brand new: one ends in ".tif", the other
    // is an unfinished temporary.
    make("a.tif", 0);
    make("b.png.77.part", 0);
    EXPECT_FALSE(output::newest_capture(s));
    EXPECT_FALSE(s.last_saved);

    make("old.png", 500);
    make("new.JPEG", 100);
    make("newest.txt", 0);
    fs::create_directory(dir.path / "folder.png");
    // The text file and the folder are newer but do not qualify, so the 100-second-old picture
    // wins over the 500-second-old one. The next line shows that the result is also stored in the
    // settings.
    EXPECT_EQ(output::newest_capture(s), dir.path / "new.JPEG");
    EXPECT_EQ(s.last_saved, dir.path / "new.JPEG");

    make("later.gif", 10);
    s.last_saved = dir.path / "old.png";
    EXPECT_EQ(output::newest_capture(s), dir.path / "old.png") << "last_saved wins while it exists";
    fs::remove(dir.path / "old.png");
    // With the remembered file gone, the folder is searched again, and 10 seconds beats the 100 of
    // new.JPEG.
    EXPECT_EQ(output::newest_capture(s), dir.path / "later.gif");

    // A missing folder must give an empty result, not an exception. last_saved is cleared first
    // because an existing file there would be returned before the folder is searched.
    s.output_dir = dir.path / "missing";
    s.last_saved.reset();
    EXPECT_FALSE(output::newest_capture(s));
}

TEST(Paths, IsCaptureFile) {
    TempDir dir;
    write_file(dir.path / "x.png", {1});
    fs::create_symlink(dir.path / "x.png", dir.path / "link.bmp");
    fs::create_symlink(dir.path / "none", dir.path / "dead.gif");
    fs::create_directory(dir.path / "d.jpg");
    write_file(dir.path / "y.tiff.part", {1});
    // A link is judged by its target, so the one to a real picture counts and the dead one does
    // not. A folder never counts, whatever its name, and ".tiff.part" is judged by its last
    // extension.
    struct { const char* n; bool yes; } cases[] = {
        {"x.png", true}, {"link.bmp", true}, {"dead.gif", false}, {"d.jpg", false}, {"y.tiff.part", false},
    };
    for (const auto& c : cases) EXPECT_EQ(output::is_capture_file(fs::directory_entry(dir.path / c.n)), c.yes) << c.n;
}

}  // namespace
