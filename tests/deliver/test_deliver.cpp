// The delivery worker against real folders: names, order, failures that
// must leave earlier files alone, the PDF export and the AI answer file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "deliver/deliver.h"
#include "deliver/file_write.h"
#include "deliver_support.h"
#include "core/text.h"
#include "i18n/i18n.h"
#include "output/output.h"
#include "render/font.h"
#include "support/glyph_reference.h"

using namespace testing_output;

namespace {

render::RenderDoc doc_of(Image im) {
    render::RenderDoc d;
    d.image = share(std::move(im));
    return d;
}

// The temporaries left directly in `folder`.
std::vector<fs::path> parts_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part") out.push_back(it->path());
    return out;
}

TEST(Deliver, WorkerWritesJobsInOrderWithFreeNames) {
    TempDir dir;
    Collected got;
    deliver::DeliverLink state;
    ASSERT_TRUE(deliver::start_worker(state, got.callback()));
    Image im = photo_picture(50, 30);
    fs::path target = dir.path / "new" / "deeper" / "name.png";
    EXPECT_TRUE(deliver::submit(state, doc_of(im), target, OutputFormat::Png, 80, deliver::Naming::Unique, std::nullopt));
    EXPECT_TRUE(deliver::submit(state, doc_of(im), target, OutputFormat::Png, 80, deliver::Naming::Unique, 42, 7));
    EXPECT_TRUE(deliver::submit(state, doc_of(im), dir.path / "x.jpg", OutputFormat::Jpg, 0, deliver::Naming::Exact, 43));
    deliver::stop_worker(state);
    EXPECT_FALSE(deliver::submit(state, doc_of(im), target, OutputFormat::Png, 80, deliver::Naming::Unique, std::nullopt))
        << "no worker: the job is refused";

    ASSERT_EQ(got.events.size(), 3u);
    const char* names[] = {"new/deeper/name.png", "new/deeper/name (2).png", "x.jpg"};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::holds_alternative<deliver::Saved>(got.events[i]));
        const auto& s = std::get<deliver::Saved>(got.events[i]);
        EXPECT_EQ(s.path, dir.path / names[i]);
        EXPECT_EQ(s.size, fs::file_size(dir.path / names[i]));
    }
    const auto& second = std::get<deliver::Saved>(got.events[1]);
    EXPECT_TRUE(second.origin.from_editor);
    EXPECT_EQ(second.origin.editor_id, 42u);
    EXPECT_EQ(second.origin.edit_count, 7u);
    EXPECT_FALSE(std::get<deliver::Saved>(got.events[0]).origin.from_editor);
    Decoded d = pil_decode(dir.path / "new/deeper/name (2).png");
    EXPECT_TRUE(d.ok && d.rgba == im.pixels);
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST(Deliver, EncoderFailureLeavesNoPart) {
    TempDir dir;
    fs::path target = dir.path / "wide.gif";
    auto e = deliver::write_job({7, target, doc_of(Image(70000, 1)), deliver::Naming::Exact, OutputFormat::Gif, 80, 0});
    ASSERT_TRUE(std::holds_alternative<deliver::SaveFailed>(e));
    const auto& f = std::get<deliver::SaveFailed>(e);
    EXPECT_EQ(f.text, target.string() + " : GIF: picture too large");
    EXPECT_EQ(f.origin.editor_id, 7u);
    EXPECT_TRUE(parts_in(dir.path).empty());
    EXPECT_FALSE(fs::exists(target));
    Settings s;
    s.output_dir = dir.path;
    EXPECT_FALSE(output::newest_capture(s)) << "a .part is never a capture";
}

TEST(Deliver, ReadOnlyFolderLeavesNoFile) {
    TempDir dir;
    fs::path ro = dir.path / "ro";
    fs::create_directory(ro);
    fs::permissions(dir.path, fs::perms(0755));
    fs::permissions(ro, fs::perms(0555));
    fs::path target = ro / "shot.png";
    std::string pid;  // the temporary's name carries the writing process's id
    std::string text = as_unprivileged([&] {
        auto e = deliver::write_job({std::nullopt, target, doc_of(photo_picture(8, 8)), deliver::Naming::Exact, OutputFormat::Png, 80, 0});
        std::string t = std::holds_alternative<deliver::SaveFailed>(e) ? std::get<deliver::SaveFailed>(e).text : "saved";
        return std::to_string(getpid()) + "\n" + t;
    });
    pid = text.substr(0, text.find('\n'));
    text.erase(0, pid.size() + 1);
    // "<name>.<n>.<pid>.part"
    const std::string head = target.string() + " : cannot create " + target.string() + ".";
    const std::string tail = "." + pid + ".part: Permission denied (os error 13)";
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    const std::string serial = text.substr(head.size(), text.size() - head.size() - tail.size());
    EXPECT_TRUE(!serial.empty() && serial.find_first_not_of("0123456789") == std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(ro));

    std::string notice = as_unprivileged([&] {
        Notices notices;
        deliver::export_pdf_worker(ro / "x.pdf", doc_of(photo_picture(8, 8)), notices.notify());
        auto events = notices.take();
        return events.size() == 1 ? events[0] : "no notice";
    });
    EXPECT_EQ(notice, i18n::tr_args("app.pdf_failed", {"Permission denied (os error 13)"}));
    EXPECT_TRUE(fs::is_empty(ro));
}

TEST(Deliver, FullDiskKeepsEarlierFiles) {
    TempDir dir;
    SmallTmpfs disk(dir.path / "disk", 96 * 1024);
    if (!disk.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root)";
    fs::path target = disk.where / "shot.png";
    fs::path pdf = disk.where / "doc.pdf";
    std::vector<std::uint8_t> old_png(20000, 1), old_pdf(20000, 2);
    write_file(target, old_png);
    write_file(pdf, old_pdf);
    Image noisy(300, 300);  // does not compress: far larger than the free space
    std::mt19937 rng(9);
    for (auto& v : noisy.pixels) v = std::uint8_t(rng());

    auto e = deliver::write_job({std::nullopt, target, doc_of(noisy), deliver::Naming::Exact, OutputFormat::Png, 80, 0});
    ASSERT_TRUE(std::holds_alternative<deliver::SaveFailed>(e));
    EXPECT_EQ(std::get<deliver::SaveFailed>(e).text, target.string() + " : No space left on device (os error 28)");
    EXPECT_TRUE(read_file(target) == old_png);
    EXPECT_TRUE(parts_in(disk.where).empty()) << "the temporary holds the space that was left";
    EXPECT_GE(fs::space(disk.where).available, 50000u);  // what the two earlier files leave of 96 KiB
    Settings s;
    s.output_dir = disk.where;
    EXPECT_EQ(output::newest_capture(s), target);

    Notices notices;
    deliver::export_pdf_worker(pdf, doc_of(noisy), notices.notify());
    auto events = notices.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              i18n::tr_args("app.pdf_failed", {"No space left on device (os error 28)"}));
    EXPECT_TRUE(read_file(pdf) == old_pdf);
    EXPECT_TRUE(parts_in(disk.where).empty());
}

// Legal names up to the folder's limit are saved: the temporary is the one
// shortened, and none is left.
TEST(Deliver, NamesUpToTheLimitAreSaved) {
    TempDir dir;
    for (std::size_t len : {245u, 250u, 255u}) {
        const fs::path target = dir.path / (std::string(len - 4, 'n') + ".png");
        auto e = deliver::write_job({std::nullopt, target, doc_of(photo_picture(8, 8)), deliver::Naming::Exact, OutputFormat::Png, 80, 0});
        ASSERT_TRUE(std::holds_alternative<deliver::Saved>(e)) << len << ": " << std::get<deliver::SaveFailed>(e).text;
        EXPECT_EQ(std::get<deliver::Saved>(e).path, target);
        // Taken now: the unique name is fitted too.
        e = deliver::write_job({std::nullopt, target, doc_of(photo_picture(8, 8)), deliver::Naming::Unique, OutputFormat::Png, 80, 0});
        ASSERT_TRUE(std::holds_alternative<deliver::Saved>(e)) << len;
        EXPECT_TRUE(std::get<deliver::Saved>(e).path.filename().string().ends_with(" (2).png"));
    }
    for (const auto& f : fs::directory_iterator(dir.path)) EXPECT_NE(f.path().extension(), ".part") << f.path();
}

// A failure text keeps its reason whole: a long path is cut in its middle.
TEST(Deliver, FailureTextKeepsTheReason) {
    TempDir dir;
    const fs::path target = dir.path / std::string(200, 'd') / "x.gif";
    auto e = deliver::write_job({std::nullopt, target, doc_of(Image(70000, 1)), deliver::Naming::Exact, OutputFormat::Gif, 80, 0});
    ASSERT_TRUE(std::holds_alternative<deliver::SaveFailed>(e));
    const std::string text = std::get<deliver::SaveFailed>(e).text;
    EXPECT_LT(text.size(), 160u) << text;
    EXPECT_TRUE(text.ends_with("x.gif : GIF: picture too large")) << text;
}

// A target holding a NUL (the system would see only the part before it)
// fails with the failed-save notice at once, and nothing is made.
TEST(Deliver, TargetHoldingANulFails) {
    TempDir dir;
    const fs::path target = dir.path / (std::string("shots") + '\0' + "x") / "name.png";
    for (auto naming : {deliver::Naming::Unique, deliver::Naming::Exact}) {
        auto e = deliver::write_job({std::nullopt, target, doc_of(photo_picture(8, 8)), naming, OutputFormat::Png, 80, 0});
        ASSERT_TRUE(std::holds_alternative<deliver::SaveFailed>(e));
        EXPECT_EQ(std::get<deliver::SaveFailed>(e).text,
                  dir.path.string() + "/shots\uFFFDx/name.png : the path holds a NUL character");
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
}

TEST(Deliver, ExportReplacesTargetAndValidates) {
    TempDir dir;
    fs::path pdf = dir.path / "doc.pdf";
    write_file(pdf, {1, 2, 3});
    Notices notices;
    deliver::export_pdf_worker(pdf, doc_of(photo_picture(64, 40)), notices.notify());
    auto events = notices.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], i18n::tr_args("app.pdf_exported", {pdf.string()}));
    int st = -1;
    std::string out = run("qpdf --check " + quote(pdf) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// A Text annotation in Chinese, Japanese and Korean keeps its glyphs in the
// saved file and in the exported PDF, read back by independent decoders:
// the text's ink is that of each character's glyph in the face the system
// names for it, rasterised by FreeType alone (spaces have none). The text's
// font, DejaVu Sans, lacks all of them: empty boxes would carry other ink.
TEST(Deliver, SavedFileAndPdfKeepTheGlyphsOfEveryScript) {
    constexpr float kPx = 48;
    const std::string typed = "\u622a\u56fe \u30c6\u30b9\u30c8 \ud55c\uad6d\uc5b4";  // 截图 テスト 한국어
    double want = 0;
    for (std::size_t i = 0; i < typed.size();) {
        const text::Decoded d = text::decode(std::string_view(typed).substr(i));
        i += d.length;
        if (d.value == ' ') continue;
        const auto face = testsupport::face_holding(d.value);
        ASSERT_TRUE(face);
        const auto ink = testsupport::reference_ink(*face, d.value, kPx);
        ASSERT_TRUE(ink) << face->path;
        want += ink->coverage;
    }
    auto regular = render::OutlineFont::from_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0);
    ASSERT_TRUE(regular);
    render::RenderDoc doc;
    doc.image = share(testsupport::picture(640, 120, [](std::uint32_t, std::uint32_t, std::uint8_t* p) { p[3] = 255; }));
    Style st;
    st.thickness = 0;
    st.font_pt = kPx * 72 / 96;
    st.line = {255, 255, 255, 255};
    Element text;
    text.shape.emplace<shape::Text>(shape::Text{typed});
    text.a = {0, 0};
    text.b = {640, 120};
    text.style = st;
    doc.elements = std::vector<Element>{text};
    doc.fonts = {regular.value(), regular.value(), regular.value(), regular.value()};

    TempDir dir;
    const deliver::Delivered saved =
        deliver::write_job({std::nullopt, dir.path / "shot.png", doc, deliver::Naming::Exact, OutputFormat::Png, 80, 0});
    ASSERT_TRUE(std::holds_alternative<deliver::Saved>(saved));
    const Decoded png = pil_decode(dir.path / "shot.png");
    ASSERT_TRUE(png.ok) << png.format;
    EXPECT_NEAR(testsupport::ink_of(png.rgba.data(), png.width, png.height).coverage, want, want * 0.03);

    // The PDF at 96 dots an inch shows the picture's pixels one to one.
    Notices notices;
    deliver::export_pdf_worker(dir.path / "doc.pdf", doc, notices.notify());
    run("pdftoppm -r 96 -png " + quote(dir.path / "doc.pdf") + " " + quote(dir.path / "page"));
    fs::path page;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().filename().string().starts_with("page")) page = e.path();
    const Decoded pdf = pil_decode(page);
    ASSERT_TRUE(pdf.ok) << pdf.format;
    // The picture is the dark rectangle on the white page; its text is what lies inside.
    std::uint32_t x0 = pdf.width, y0 = pdf.height, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < pdf.height; ++y)
        for (std::uint32_t x = 0; x < pdf.width; ++x)
            if (pdf.rgba[(std::size_t(y) * pdf.width + x) * 4] < 100)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    ASSERT_NEAR(double(x1 - x0 + 1), 640, 2);
    ASSERT_NEAR(double(y1 - y0 + 1), 120, 2);
    std::vector<std::uint8_t> inside;
    for (std::uint32_t y = y0 + 2; y + 2 <= y1; ++y)
        for (std::uint32_t x = x0 + 2; x + 2 <= x1; ++x)
            inside.insert(inside.end(), &pdf.rgba[(std::size_t(y) * pdf.width + x) * 4],
                          &pdf.rgba[(std::size_t(y) * pdf.width + x) * 4] + 4);
    EXPECT_NEAR(testsupport::ink_of(inside.data(), x1 - x0 - 3, y1 - y0 - 3).coverage, want, want * 0.05);
}

// A save and an export over an existing file keep what the file is: its
// mode, a symbolic link (the file it leads to gets the bytes); a hard link
// splits, so that the other name keeps its bytes (a copy made with `ln`);
// a file the user made read-only is refused with the failure notice and
// left as it was.
TEST(Deliver, WritingOverAFileKeepsWhatItIs) {
    enum class Kind { Private, ReadOnly, Symlink, HardLink };
    struct Writer {
        const char* name;
        const char* ext;
        // The failure text, empty on success.
        std::function<std::string(const fs::path&)> write;
    };
    const auto doc = doc_of(photo_picture(40, 30));
    const Writer writers[] = {
        {"save", ".png",
         [&](const fs::path& p) {
             auto e = deliver::write_job({1, p, doc, deliver::Naming::Exact, OutputFormat::Png, 80, 0});
             return std::holds_alternative<deliver::Saved>(e) ? std::string() : std::get<deliver::SaveFailed>(e).text;
         }},
        {"export", ".pdf",
         [&](const fs::path& p) {
             Notices notices;
             deliver::export_pdf_worker(p, doc, notices.notify());
             auto events = notices.take();
             if (events.size() != 1) return std::string("no notice");
             const std::string t = events[0];
             return t == i18n::tr_args("app.pdf_exported", {p.string()}) ? std::string() : t;
         }},
    };
    const std::vector<std::uint8_t> old_bytes(100, 7);
    for (const auto& w : writers)
        for (Kind kind : {Kind::Private, Kind::ReadOnly, Kind::Symlink, Kind::HardLink}) {
            SCOPED_TRACE(std::string(w.name) + " case " + std::to_string(int(kind)));
            TempDir dir;
            fs::create_directories(dir.path / "real");
            fs::create_directories(dir.path / "links");
            const fs::path file = dir.path / "real" / (std::string("f") + w.ext);
            write_file(file, old_bytes);
            fs::path name = file;
            mode_t mode = 0640;
            if (kind == Kind::Private) mode = 0600;
            if (kind == Kind::ReadOnly) mode = 0444;
            if (kind == Kind::Symlink) {
                name = dir.path / "links" / (std::string("f") + w.ext);
                fs::create_symlink(fs::path("..") / "real" / file.filename(), name);
            }
            const fs::path other = dir.path / "links" / (std::string("g") + w.ext);
            if (kind == Kind::HardLink) {
                ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
            }
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);

            const std::string failure = w.write(name);
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_TRUE(parts_in(dir.path / "real").empty());
            EXPECT_TRUE(parts_in(dir.path / "links").empty());
            if (kind == Kind::ReadOnly) {
                const std::string reason = "Permission denied (os error 13)";
                EXPECT_EQ(failure, w.ext == std::string(".png") ? file.string() + " : " + reason
                                                                : i18n::tr_args("app.pdf_failed", {reason}));
                EXPECT_TRUE(read_file(file) == old_bytes);
                continue;
            }
            ASSERT_EQ(failure, "");
            const auto written = read_file(file);
            EXPECT_FALSE(written == old_bytes);
            const std::string head(written.begin(), written.begin() + std::min<std::size_t>(4, written.size()));
            EXPECT_EQ(head, w.ext == std::string(".png") ? "\x89PNG" : "%PDF");
            if (kind == Kind::Symlink) {
                EXPECT_TRUE(fs::is_symlink(name));
            }
            if (kind == Kind::HardLink) {
                EXPECT_FALSE(fs::equivalent(file, other));
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_TRUE(read_file(other) == old_bytes);
            }
        }
}

// Exports to one name at once each write a temporary of their own: all of
// them report the file written, and one whole PDF is left.
TEST(Deliver, ExportsToOneNameAtOnceAllSucceed) {
    TempDir dir;
    const fs::path pdf = dir.path / "same.pdf";
    Notices notices;
    const auto doc = doc_of(photo_picture(600, 400));
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { deliver::export_pdf_worker(pdf, doc, notices.notify()); });
    for (auto& t : threads) t.join();
    const auto events = notices.take();
    ASSERT_EQ(events.size(), 6u);
    for (const auto& e : events)
        EXPECT_EQ(e, i18n::tr_args("app.pdf_exported", {pdf.string()}));
    int st = -1;
    const std::string out = run("qpdf --check " + quote(pdf) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(parts_in(dir.path).empty());
}

// The entries of the record of temporaries, "<pid> <dev> <ino> <path>" each.
std::vector<std::string> record_entries(const fs::path& record) {
    std::vector<std::string> out;
    std::string entry;
    for (std::uint8_t b : read_file(record)) {
        if (b != 0) {
            entry.push_back(char(b));
            continue;
        }
        out.push_back(entry);
        entry.clear();
    }
    return out;
}

bool noted(const fs::path& record, const fs::path& temporary) {
    const auto entries = record_entries(record);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.ends_with(" " + temporary.string()); });
}

// Runs `step` in a child, which calls _exit(0) where a kill -9 would come
// (no destructor removes what it made); a status it returns fails the test.
void in_killed_child(const std::function<int()>& step) {
    pid_t child = fork();
    if (child == 0) _exit(100 + step());
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// A process killed while writing leaves its temporaries; the next start
// removes exactly those, in any folder, and nothing that only looks like
// one: not a user's file named like a temporary of that very process, not a
// file put where a noted temporary was, not a live writer's temporary.
TEST(Deliver, StartSweepRemovesOnlyTemporariesOfEndedWriters) {
    TempDir dir;
    const fs::path record = dir.path / "temporaries";
    const fs::path shots = dir.path / "shots", away = dir.path / "away";
    fs::create_directories(shots);
    fs::create_directories(away);

    // A writer still at work when the sweep runs; it ends when `go` closes.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t live = fork();
    if (live == 0) {
        close(go[1]);
        close(ready[0]);
        deliver::record_temporaries_in(record);
        auto r = deliver::Replacement::begin(shots / "busy.png");
        const std::string line = (r ? r->temporary().string() : std::string()) + "\n";
        (void)!::write(ready[1], line.data(), line.size());
        char c;
        (void)!::read(go[0], &c, 1);
        _exit(0);
    }
    ASSERT_GT(live, 0);
    close(go[0]);
    close(ready[1]);
    const fs::path busy = read_line(ready[0]);
    close(ready[0]);
    ASSERT_FALSE(busy.empty());

    std::vector<fs::path> left;
    in_killed_child([&] {
        deliver::record_temporaries_in(record);
        auto pdf = deliver::Replacement::begin(away / "doc.pdf");
        auto png = deliver::Replacement::begin(shots / "shot.png");
        auto other = deliver::Replacement::begin(shots / "other.png");
        if (!pdf || !png || !other) return 1;
        // Put in place, and given up: their entries go with them.
        if (!deliver::replace_file(shots / "done.png", {1, 2})) return 2;
        { auto dropped = deliver::Replacement::begin(shots / "dropped.png"); }
        std::ofstream(dir.path / "made") << pdf->temporary().string() << '\n'
                                         << png->temporary().string() << '\n'
                                         << other->temporary().string() << '\n'
                                         << getpid() << '\n';
        _exit(0);
    });
    std::ifstream made(dir.path / "made");
    for (std::string line; std::getline(made, line);) left.emplace_back(line);
    ASSERT_EQ(left.size(), 4u);
    const std::string killed = left.back().string();
    left.pop_back();
    for (const auto& t : left) ASSERT_TRUE(fs::exists(t)) << t;
    EXPECT_EQ(record_entries(record).size(), 4u) << "three of the killed writer, one of the live one";
    // A file of the user's own was put where a noted temporary was (saved
    // beside it and renamed over it, as editors do).
    const fs::path replaced = left.back();
    left.pop_back();
    write_file(dir.path / "mine", {7});
    fs::rename(dir.path / "mine", replaced);
    const std::vector<std::string> foreign = {"log.20240101.part", "report.2024.part", "backup.tar.1234567.part",
                                              "shot.png.9." + killed + ".part",  // named as the killed writer would
                                              "shot.png." + killed + ".part"};
    for (const auto& name : foreign) write_file(shots / name, {1, 2, 3});
    // Entries that do not read as ours are never acted on.
    {
        std::ofstream out(record, std::ios::binary | std::ios::app);
        const std::string junk = std::string("garbage") + '\0' + killed + " 1 2 relative.part" + '\0' + killed +
                                 " x 2 " + (shots / foreign[0]).string() + '\0';
        out.write(junk.data(), std::streamsize(junk.size()));
    }

    deliver::remove_temporaries_of_ended_writes(record);
    for (const auto& t : left) EXPECT_FALSE(fs::exists(t)) << t;
    EXPECT_TRUE(read_file(replaced) == std::vector<std::uint8_t>{7});
    for (const auto& name : foreign) EXPECT_TRUE(fs::exists(shots / name)) << name;
    EXPECT_TRUE(fs::exists(busy)) << "a live writer's temporary stays";
    EXPECT_EQ(record_entries(record).size(), 1u);
    EXPECT_TRUE(noted(record, busy));

    // Once that writer is gone, its temporary goes at the next sweep.
    close(go[1]);
    ASSERT_EQ(waitpid(live, nullptr, 0), live);
    deliver::remove_temporaries_of_ended_writes(record);
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_TRUE(record_entries(record).empty());
    EXPECT_TRUE(fs::exists(shots / "done.png"));
    for (const auto& name : foreign) EXPECT_TRUE(fs::exists(shots / name)) << name;
}

// The id of a process that has ended.
pid_t ended_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// An entry of the record, as a writer notes the file at `path`.
std::string entry_for(pid_t pid, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return std::to_string(pid) + ' ' + std::to_string(std::uint64_t(st.st_dev)) + ' ' +
           std::to_string(std::uint64_t(st.st_ino)) + ' ' + path.string() + '\0';
}

// A record that names a file exactly as a killed writer's entry would (its
// device and inode, an ended process) is acted on only for a name the
// program makes for its temporaries with that process's id, on a file the
// user owns, from a record the user owns that no one else may write. A
// damaged, merged or foreign record leaves everything else in place.
TEST(Deliver, TheStartSweepRemovesNothingButItsOwnTemporaries) {
    const pid_t dead = ended_pid();
    const std::string part = "shot.png.3." + std::to_string(dead) + ".part";
    struct Case {
        std::string file;
        bool others_file = false;    // owned by another account
        mode_t record_mode = 0600;
        bool others_record = false;  // the record owned by another account
        bool removed = false;
        bool shared_group = false;   // the record's group holds another account (nobody's)
    };
    const std::vector<Case> cases = {
        {"holiday.png"},
        {"notes.txt"},
        {"2024-05-01 10_00_00-Desktop.png"},
        {"shot.png." + std::to_string(dead) + ".part"},          // no serial
        {"shot.png.3." + std::to_string(dead) + "1.part"},       // another process's
        {"shot.png.x." + std::to_string(dead) + ".part"},
        {part, true},
        {part, false, 0666},
        {part, false, 0620, false, false, true},
        {part, false, 0600, true},
        {part, false, 0600, false, true},
    };
    for (const auto& c : cases) {
        std::ostringstream what;
        what << c.file << ", record mode " << std::oct << c.record_mode << (c.others_file ? ", another's file" : "")
             << (c.others_record ? ", another's record" : "");
        SCOPED_TRACE(what.str());
        if ((c.others_file || c.others_record || c.shared_group) && geteuid() != 0) continue;  // needs chown
        TempDir dir;
        const fs::path file = dir.path / c.file, record = dir.path / "temporaries";
        write_file(file, {1, 2, 3});
        ASSERT_EQ(::chown(file.c_str(), c.others_file ? 65534 : geteuid(), c.others_file ? 65534 : getegid()), 0);
        const std::string text = entry_for(dead, file);
        write_file(record, std::vector<std::uint8_t>(text.begin(), text.end()));
        ASSERT_EQ(::chmod(record.c_str(), c.record_mode), 0);
        ASSERT_EQ(::chown(record.c_str(), c.others_record ? 65534 : geteuid(),
                          c.others_record || c.shared_group ? 65534 : getegid()), 0);

        deliver::remove_temporaries_of_ended_writes(record);
        EXPECT_EQ(!fs::exists(file), c.removed);
    }
}

// The record is made anew and renamed into place: what stands at its new
// name (a second name of the user's file, a link, a FIFO) is replaced,
// never written through or waited on.
TEST(Deliver, TheRecordReplacesWhatStandsAtItsNewName) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>>> cases = {
        {"hard link", [](const fs::path& mine, const fs::path& at) { fs::create_hard_link(mine, at); }},
        {"symbolic link", [](const fs::path& mine, const fs::path& at) { fs::create_symlink(mine, at); }},
        {"FIFO", [](const fs::path&, const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        TempDir dir, config;
        const fs::path record = config.path / "temporaries", mine = dir.path / "mine.txt";
        write_file(mine, {'m', 'i', 'n', 'e'});
        make(mine, config.path / "temporaries.new");
        in_killed_child([&] {
            alarm(10);  // a hang ends the child with SIGALRM
            deliver::record_temporaries_in(record);
            auto r = deliver::Replacement::begin(dir.path / "shot.png");
            if (!r) return 1;
            if (!noted(record, r->temporary())) return 2;
            _exit(0);
        });
        EXPECT_TRUE(read_file(mine) == std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(config.path / "temporaries.new")));
    }
}

// Another process holding the record's lock stalls neither the start's
// sweep nor a save: each waits a bounded time, then the run goes on without
// noting its temporaries, and says so once.
TEST(Deliver, ARecordLockedElsewhereIsGivenUpAfterABoundedWait) {
    TempDir dir, config;
    const fs::path record = config.path / "temporaries";
    write_file(record, {});
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = ::open(record.c_str(), O_RDWR);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(held[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char ok = 0;
    ASSERT_EQ(::read(held[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    const fs::path err = dir.path / "stderr";
    in_killed_child([&] {
        alarm(20);  // a wait without end ends the child with SIGALRM
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0) return 1;
        deliver::remove_temporaries_of_ended_writes(record);
        deliver::record_temporaries_in(record);
        if (!deliver::replace_file(dir.path / "a.png", {1})) return 2;
        if (!deliver::replace_file(dir.path / "b.png", {2})) return 3;
        _exit(0);
    });
    (void)!::write(release[1], "x", 1);
    waitpid(holder, nullptr, 0);
    const auto said = read_file(err);
    const std::string text(said.begin(), said.end());
    EXPECT_EQ(text, "Orvanta : " + record.string() +
                        " stays locked by another process; the temporary files of saves are not recorded for this "
                        "run.\n");
    EXPECT_TRUE(read_file(record).empty());
    EXPECT_TRUE(read_file(dir.path / "b.png") == std::vector<std::uint8_t>{2});
}

// A record that cannot be what the program writes is said at the start:
// one far larger than a record grows is read as empty (never read whole,
// never acted on) and replaced; one that is no regular file (a folder, a
// FIFO) ends
// the recording for the run. Saves go on in both.
TEST(Deliver, ADamagedRecordIsSaidAndNeverReadWhole) {
    const pid_t dead = ended_pid();
    struct Case {
        const char* name;
        std::function<void(const fs::path& record, const std::string& entry)> make;
        std::string said;  // after the record's path
    };
    const std::vector<Case> cases = {
        {"larger than a record",
         [](const fs::path& record, const std::string& entry) {
             write_file(record, std::vector<std::uint8_t>(entry.begin(), entry.end()));
             ASSERT_EQ(::truncate(record.c_str(), 64 << 20), 0);  // sparse: cheap to make
         },
         " is larger than a record can be and is taken as empty.\n"},
        {"a folder",
         [](const fs::path& record, const std::string&) { fs::create_directory(record); },
         " cannot be used (Is a directory (os error 21)); the temporary files of saves are not recorded for this "
         "run.\n"},
        {"a FIFO",
         [](const fs::path& record, const std::string&) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
         " cannot be used (not a regular file); the temporary files of saves are not recorded for this run.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, config;
        const fs::path record = config.path / "temporaries", err = dir.path / "stderr";
        const fs::path part = dir.path / ("shot.png.3." + std::to_string(dead) + ".part");
        write_file(part, {1, 2, 3});
        c.make(record, entry_for(dead, part));
        in_killed_child([&] {
            alarm(20);
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0) return 1;
            deliver::remove_temporaries_of_ended_writes(record);
            deliver::record_temporaries_in(record);
            if (!deliver::replace_file(dir.path / "a.png", {1})) return 2;
            _exit(0);
        });
        const auto said = read_file(err);
        EXPECT_EQ(std::string(said.begin(), said.end()), "Orvanta : " + record.string() + c.said);
        EXPECT_TRUE(fs::exists(part)) << "nothing a damaged record names is removed";
        EXPECT_TRUE(read_file(dir.path / "a.png") == std::vector<std::uint8_t>{1});
        if (fs::is_regular_file(record)) EXPECT_LT(fs::file_size(record), 4096u) << "the damaged record is replaced";
    }
}

// An exit that cannot wait any longer takes the temporaries in flight with
// it, and nothing is written after it. In a child: it stops every write of
// the process.
TEST(Deliver, TemporariesInFlightGoWithAnExitThatCannotWait) {
    TempDir dir;
    TempDir config;
    const fs::path record = config.path / "temporaries";
    in_killed_child([&] {
        deliver::record_temporaries_in(record);
        auto r = deliver::Replacement::begin(dir.path / "shot.png");
        if (!r || !fs::exists(r->temporary()) || !noted(record, r->temporary())) return 10;
        deliver::remove_temporaries_in_flight();
        if (fs::exists(r->temporary())) return 11;
        if (r->commit({1, 2, 3})) return 12;
        if (deliver::replace_file(dir.path / "later.png", {1})) return 13;
        _exit(0);
    });
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_TRUE(record_entries(record).empty());
}

// Saving an AI answer over a file on a full disk: the old file stays whole.
// A small tmpfs needs mount rights (CI runs as root); without them the case
// is skipped.
TEST(AiAnswerFile, FullDiskLeavesTheFileIntact) {
    TempDir dir;
    const SmallTmpfs disk(dir.path / "small", 64 * 1024);
    if (!disk.ok) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path& mnt = disk.where;
    const fs::path target = mnt / "answer.txt";
    std::ofstream(target) << "the earlier answer";
    {
        std::ofstream filler(mnt / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), std::streamsize(block.size())); ++i) {}
    }
    Notices notices;
    deliver::save_ai_answer_worker(target, std::string(32 * 1024, 'a'), notices.notify());
    auto events = notices.take();
    const auto old = read_file(target);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "Cannot save the answer: No space left on device (os error 28)");
    EXPECT_EQ(std::string(old.begin(), old.end()), "the earlier answer");
}

TEST(AiAnswerFile, WrittenWhole) {
    TempDir dir;
    Notices notices;
    const std::string text = "col a,col b\n1,2\n";
    deliver::save_ai_answer_worker(dir.path / "t.csv", text, notices.notify());
    auto events = notices.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "Answer saved: " + (dir.path / "t.csv").string());
    const auto written = read_file(dir.path / "t.csv");
    EXPECT_EQ(std::string(written.begin(), written.end()), text);
}

}  // namespace
