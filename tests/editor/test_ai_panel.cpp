// The AI panel's logic without a window: Redact answers turned into masks,
// answers stored by state, id, task and picture, the history a new request
// sends, and renames of the saved capture in a temporary folder.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ai/tasks.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "i18n/i18n.h"
#include "render/fixtures.h"
#include "render/secret_line.h"

namespace {

// The default size of 1000 by 500 makes box fractions easy to follow as pixels: x = 0.1 is pixel
// 100 and y = 0.1 is pixel 50. The last argument is the saved path, so these documents start as
// never saved.
std::unique_ptr<Editor> doc(std::uint32_t w = 1000, std::uint32_t h = 500) {
    return Editor::make(share(render_test::pattern(w, h)), "doc", LocalDateTime::now(), std::nullopt);
}

// On the 1000 by 500 picture this box spans x 100 to 300 and y 50 to 75. The mask grows by 2
// pixels on each side, which gives the (98, 48)-(302, 77) expected in the tests below.
const std::string kExample = R"({"regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.05,"kind":"email"}]})";

// Wraps the fields of a single region into a full answer. The fields are passed as raw text, not
// built through the JSON library, so a row can hold numbers or bytes that the library would not
// write.
std::string box(const std::string& fields) { return R"({"regions":[{)" + fields + "}]}"; }

// A row separates two outcomes without masks: an answer that was read but holds no usable box is
// ok with "Nothing sensitive found.", while one without a readable regions array is not ok.
struct RedactCase {
    const char* name;
    std::string answer;
    bool ok;
    std::string text;                    // the result or failure text
    std::vector<editor::PixelBox> rects;  // the new masks
};

TEST(Redaction, AnswersGiveTheirMasksAndTexts) {
    const std::string unreadable = "The answer could not be read: nothing was masked.";
    const std::string none = "Nothing sensitive found.";
    const std::string ten_mib(10u << 20, 'a');
    // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte character that the space
    // leaves unfinished. The space after \xfe also ends that escape, since c, a and f would be
    // taken as further hex digits.
    std::string invalid_prose = "\xff\xfe caf\xc3 ";
    // The rows fix three rules. The search may start at any opening brace, even one inside a
    // string, and goes on when an object has no regions array. A bad box is dropped on its own,
    // along with its kind, and the others stay. Edges are cut to the picture: x from -0.1 with w
    // 0.3 becomes 0 to 202, and 0.9 to 1.0 becomes 898 to 1000. Kinds are trimmed and listed once
    // per exact spelling, so phone and Phone both appear.
    const std::vector<RedactCase> cases = {
        {"prose around the object", "Here is what I found: " + kExample + " Done.", true, "1 areas masked\nemail",
         {{98, 48, 302, 77}}},
        {"code fence", "```json\n" + kExample + "\n```", true, "1 areas masked\nemail", {{98, 48, 302, 77}}},
        {"empty regions", R"({"regions":[]})", true, none, {}},
        {"no brace at all", "I cannot help with that.", false, unreadable, {}},
        {"no regions member", R"({"areas":[]})", false, unreadable, {}},
        {"regions not an array, a later object", R"({"regions":"none"} and then )" + kExample, true,
         "1 areas masked\nemail", {{98, 48, 302, 77}}},
        {"nested object", R"({"answer":)" + kExample + "}", true, "1 areas masked\nemail", {{98, 48, 302, 77}}},
        {"last regions member wins", R"({"regions":[{"x":0,"y":0,"w":1,"h":1}],"regions":3})", false, unreadable, {}},
        {"a brace inside a string opens the object", R"({"a":"{"}":1,"regions":[{"x":0.5,"y":0.5,"w":0.1,"h":0.1}]})",
         true, "1 areas masked", {{498, 248, 602, 302}}},
        {"numbers as strings", box(R"("x":"0.1","y":0.1,"w":0.2,"h":0.05)"), true, none, {}},
        {"1e999", box(R"("x":1e999,"y":0.1,"w":0.2,"h":0.05)"), true, none, {}},
        {"1e999 beside a good box",
         R"({"regions":[{"x":0.5,"y":1e999,"w":0.1,"h":0.1},{"x":0.1,"y":0.1,"w":0.2,"h":0.05,"kind":"email"}]})",
         true, "1 areas masked\nemail", {{98, 48, 302, 77}}},
        {"x below zero is cut", box(R"("x":-0.1,"y":0.1,"w":0.3,"h":0.05)"), true, "1 areas masked", {{0, 48, 202, 77}}},
        {"w = 0", box(R"("x":0.1,"y":0.1,"w":0,"h":0.05)"), true, none, {}},
        {"right of the picture", box(R"("x":1.2,"y":0.1,"w":0.2,"h":0.05,"kind":"iban")"), true, none, {}},
        {"touching the edge", box(R"("x":0.9,"y":0.9,"w":0.1,"h":0.1)"), true, "1 areas masked", {{898, 448, 1000, 500}}},
        {"integers", box(R"("x":0,"y":0,"w":1,"h":1,"kind":" card ")"), true, "1 areas masked\ncard", {{0, 0, 1000, 500}}},
        {"kinds differing in case",
         R"({"regions":[{"x":0,"y":0,"w":0.1,"h":0.1,"kind":"phone"},{"x":0.2,"y":0,"w":0.1,"h":0.1,"kind":"Phone"},)"
         R"({"x":0.4,"y":0,"w":0.1,"h":0.1,"kind":"phone"},{"x":0.6,"y":0,"w":0,"h":0.1,"kind":"iban"}]})",
         true, "3 areas masked\nphone, Phone", {{0, 0, 102, 52}, {198, 0, 302, 52}, {398, 0, 502, 52}}},
        {"invalid UTF-8 around", invalid_prose + kExample, true, "1 areas masked\nemail", {{98, 48, 302, 77}}},
        {"invalid UTF-8 inside the object", box("\"x\":0.1,\"y\":0.1,\"w\":0.2,\"h\":0.05,\"kind\":\"\xff\""), false,
         unreadable, {}},
        {"10 MiB of text", ten_mib, false, unreadable, {}},
        {"10 MiB of text, then the object", ten_mib + kExample, true, "1 areas masked\nemail", {{98, 48, 302, 77}}},
    };
    for (const RedactCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh editor, so the undo and modified checks below see the effect of
        // this one answer.
        auto ed = doc();
        const auto outcome = ed->apply_redaction(c.answer);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.text, c.text);
        std::vector<editor::PixelBox> got;
        for (const Element& e : ed->elements) {
            // The check is fatal because the elements started empty: anything other than a mask
            // here means that the boxes collected below would be meaningless.
            ASSERT_TRUE(std::holds_alternative<shape::Obfuscate>(e.shape));
            EXPECT_EQ(e.style.obfuscation, Obfuscation::Blur);
            got.push_back({e.a.x, e.a.y, e.b.x, e.b.y});
        }
        EXPECT_EQ(got, c.rects);
        // However many masks an answer brings, they share one undo step. An answer without masks
        // must leave no step and keep the document unmodified, even when it was read successfully.
        EXPECT_EQ(ed->undo.size(), c.rects.empty() ? 0u : 1u);
        EXPECT_EQ(ed->modified, !c.rects.empty());
    }
}

// In double precision the example's right and bottom edges come out one
// pixel further (303, 78).
TEST(Redaction, PixelsAreComputedInSinglePrecision) {
    // The sums are left in double on purpose: 0.1 + 0.2 is slightly above 0.3, so times 1000 it
    // would round up to 301 and end at 303 with the 2 pixel margin. In single precision the
    // product is 300, which gives 302.
    const std::vector<editor::RedactionBox> boxes = {{"email", 0.1, 0.1, 0.1 + 0.2, 0.1 + 0.05}};
    EXPECT_EQ(editor::regions_to_pixels(boxes, 1000, 500), (std::vector<editor::PixelBox>{{98, 48, 302, 77}}));
}

TEST(Redaction, MaskStyleUndoAndAnOpenTextBox) {
    struct StyleCase {
        Obfuscation kind;
        std::uint32_t radius, expected;
    };
    // The two rows show that the tool's amount is not copied blindly: 3 comes out as 15 on the
    // mask, while 20 stays 20. The kind of hiding is taken from the tool in both.
    for (const StyleCase& c : {StyleCase{Obfuscation::Pixelize, 3, 15}, StyleCase{Obfuscation::Blur, 20, 20}}) {
        auto ed = doc();
        style_of(ed->styles, Tool::Obfuscate).obfuscation = c.kind;
        style_of(ed->styles, Tool::Obfuscate).blur_radius = c.radius;
        ASSERT_TRUE(ed->apply_redaction(kExample).ok);
        EXPECT_EQ(ed->elements.back().style.blur_radius, c.expected);
        EXPECT_EQ(style_of(ed->styles, Tool::Obfuscate).obfuscation, c.kind);  // the tool keeps its setting
    }

    // Masks arriving while a text is typed or an element is selected: the
    // editing ends (a blank box goes), the selection is cleared, and one
    // undo step removes every mask.
    struct OpenCase {
        const char* text;
        bool editing;
        std::size_t kept;  // elements before the masks
    };
    const std::string two = R"({"regions":[{"x":0,"y":0,"w":0.1,"h":0.1},{"x":0.5,"y":0.5,"w":0.1,"h":0.1}]})";
    // The rows cover a typed text that stays, a blank one that is dropped when editing ends, and a
    // text that is merely selected. The last shows that clearing the selection does not remove the
    // element.
    for (const OpenCase& c : {OpenCase{"Hel", true, 1}, OpenCase{"  ", true, 0}, OpenCase{"Hel", false, 1}}) {
        SCOPED_TRACE(std::string(c.text) + (c.editing ? " typed" : " selected"));
        auto ed = doc();
        ed->elements.push_back(render_test::make(shape::Text{c.text}, {10, 10}, {200, 40}));
        // Both fields hold an index into elements. Dropping the blank box shifts the elements
        // behind it, so neither index may survive the call.
        if (c.editing) ed->text_edit = 0;
        ed->selection = 0;
        ASSERT_TRUE(ed->apply_redaction(two).ok);
        EXPECT_EQ(ed->text_edit, std::nullopt);
        EXPECT_EQ(ed->selection, std::nullopt);
        ASSERT_EQ(ed->elements.size(), c.kept + 2);
        // When the blank box is gone, element 0 is a mask, and std::get for a Text would throw on
        // it.
        if (c.kept) {
            EXPECT_EQ(std::get<shape::Text>(ed->elements[0].shape).text, c.text);
        }
        EXPECT_EQ(ed->undo.size(), 1u);
        ed->undo_step();  // one step removes both masks
        // The undo step holds the document as it was after editing ended. In the blank row the
        // count is therefore 0 again, not 1: undoing the masks does not bring the empty box back.
        EXPECT_EQ(ed->elements.size(), c.kept);
    }
}

// A box tight around the letters, as the service gives it, hides them in the
// saved picture, whatever amount the Hide tool was left at.
TEST(Redaction, MasksLeaveNothingOfTheLinesTheyCover) {
    for (const float px : {28.f, 48.f, 72.f}) {
        // The line comes with the bounds of its ink, so the box in the answer can be drawn exactly
        // around the letters with no spare room.
        const render_test::SecretLine line = render_test::secret_line(px);
        const float W = float(line.picture.width), H = float(line.picture.height);
        char answer[200];
        // Five decimals keep the rounding far below a pixel: on a picture 1000 pixels wide the
        // error is at most 0.005 pixels. The margin added to the mask therefore does not have to
        // make up for it.
        std::snprintf(answer, sizeof answer, R"({"regions":[{"x":%.5f,"y":%.5f,"w":%.5f,"h":%.5f,"kind":"card"}]})",
                      line.ink.x0 / W, line.ink.y0 / H, line.ink.width() / W, line.ink.height() / H);
        // The first pass leaves the tool as a new editor has it. The second sets a fixed amount of
        // 3 that does not grow with the box, which is little blur for letters of up to 72 pixels.
        for (const bool picked : {false, true}) {
            SCOPED_TRACE(std::to_string(int(px)) + (picked ? " px, amount picked" : " px, default amount"));
            auto ed = Editor::make(share(line.picture), "doc", LocalDateTime::now(), std::nullopt);
            if (picked) {
                Style& tool = style_of(ed->styles, Tool::Obfuscate);
                tool.grow_with_box = false;
                tool.blur_radius = 3;
            }
            ASSERT_TRUE(ed->apply_redaction(answer).ok);
            ASSERT_EQ(ed->elements.size(), 1u);
            // The masks are drawn into the picture before it is read, so the result is judged by
            // what can still be read in the output and not by the mask's settings.
            const std::string masked = render_test::ocr_text(*render_test::flatten(*ed->image, ed->elements));
            EXPECT_FALSE(render_test::shows_secret(masked)) << "read: " << masked;
        }
    }
}

// The quadratic case of a plain search: each nested unclosed object reads to
// the end. It fails as unreadable; its speed is a benchmark.
TEST(Redaction, HostileNestingFailsAsUnreadable) {
    std::string nested;
    // Each piece has 5 characters, so the text is 40,000 long. Reading to the end from each of the
    // 8,000 braces would take about 160 million character steps.
    for (int i = 0; i < 8000; ++i) nested += R"({"r":)";
    EXPECT_TRUE(editor::find_redaction_regions(nested).is_null());
    EXPECT_TRUE(editor::find_redaction_regions(std::string(1 << 20, '{')).is_null());
    std::string strings;
    // Here a brace is both an opening and the content of a string, depending on where reading
    // starts. A search cannot skip the braces in strings for good, because the table above has an
    // answer whose object starts at such a brace.
    for (int i = 0; i < 100000; ++i) strings += R"({"{")";
    EXPECT_TRUE(editor::find_redaction_regions(strings).is_null());
    // After hostile prose of the same size a real answer is still found.
    EXPECT_TRUE(editor::find_redaction_regions(std::string(1 << 20, '{') + kExample).is_array());
}

// ---- requests and answers

std::uint64_t running(Editor& ed, AiTask task) { return ed.start_ai_request(task); }

TEST(AiPanel, AskTakesTheTrimmedQuestion) {
    auto ed = doc();
    ed->set_ai_question("  What is this?  \n");
    // Ids count up from 1 within an editor. Later tests rely on them not being reused, since the
    // id is what tells a late answer from the current one.
    const std::uint64_t id = ed->start_ai_request(AiTask::Ask);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(ed->ai_request, std::optional<std::uint64_t>(1));
    ASSERT_EQ(ed->ai_panel->entries.size(), 1u);
    const AiEntry& e = ed->ai_panel->entries[0];
    EXPECT_EQ(e.title, "What is this?");
    // The trimmed question comes first, then a blank line and the task's own prompt. The title
    // holds the question alone.
    EXPECT_EQ(e.prompt, "What is this?\n\n" + ai::tasks::prompt(AiTask::Ask, 0));
    EXPECT_EQ(e.state, AiEntryState::Running);
    // Starting the request uses up the question, so the input field is empty for the next one.
    EXPECT_EQ(ed->ai_panel->question, "");
    EXPECT_EQ(ed->ai_panel->scroll_to, std::optional<std::uint64_t>(1));

    // The first request has not been answered at this point. Starting another still succeeds and
    // adds a second entry instead of replacing the first.
    const std::uint64_t next = ed->start_ai_request(AiTask::ExtractText);
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(ed->ai_panel->entries[1].title, i18n::tr(ai::tasks::label_key(AiTask::ExtractText)));
}

// The flags say what happens between the request and its answer. Rows are filled by position, so a
// new field belongs after the existing ones, or every row shifts.
struct AnswerCase {
    const char* name;
    AiTask task;
    bool stop_first = false;       // Stop pressed before the answer
    bool close_panel = false;      // panel closed before the answer
    bool change_picture = false;   // a turn between request and answer
    bool other_id = false;         // the answer names another request
    bool failed = false;
    std::string answer;
    // This is also the switch for the checks on the entry: without a value, the panel must still
    // be absent after the answer.
    std::optional<AiEntryState> state;  // none: no panel
    std::string text;
    std::optional<std::string> suggested{};
    std::size_t masks = 0;
    // False just for the stray id. In that row the running request must survive, so that its real
    // answer can still arrive.
    bool request_cleared = true;
};

TEST(AiPanel, ReceiveAnswerByStateIdTaskAndPicture) {
    // Text answers are kept byte for byte, even with format signs or invalid UTF-8. A suggested
    // name loses its fence, quotes and extension; if nothing is left, the entry still counts as
    // answered but there is no suggestion. For masks the stored text is the summary, not the JSON,
    // and the entry can end as Failed although the service itself reported no failure.
    const std::vector<AnswerCase> cases = {
        {"answer stored as received", AiTask::ExtractText, false, false, false, false, false, "  %s  \xff",
         AiEntryState::Answer, "  %s  \xff"},
        {"right-to-left and CJK", AiTask::Translate, false, false, false, false, false, "مرحبا 你好",
         AiEntryState::Answer, "مرحبا 你好"},
        {"failure text", AiTask::Describe, false, false, false, false, true, "The service refused.",
         AiEntryState::Failed, "The service refused."},
        {"stopped: late answer ignored", AiTask::Describe, true, false, false, false, false, "late",
         AiEntryState::Stopped, ""},
        {"another id: nothing changes", AiTask::Describe, false, false, false, true, false, "stray",
         AiEntryState::Running, "", std::nullopt, 0, false},
        {"panel closed: dropped", AiTask::Describe, false, true, false, false, false, "late", std::nullopt, ""},
        {"name cleaned", AiTask::SuggestName, false, false, false, false, false, "```\n\"Quarterly report.png\"\n```",
         AiEntryState::Answer, "Quarterly report", std::string("Quarterly report")},
        {"name cleaning to nothing", AiTask::SuggestName, false, false, false, false, false, "```\n```",
         AiEntryState::Answer, ""},
        {"masks on the same picture", AiTask::Redact, false, false, false, false, false, kExample, AiEntryState::Answer,
         "1 areas masked\nemail", std::nullopt, 1},
        {"masks on a changed picture", AiTask::Redact, false, false, true, false, false, kExample, AiEntryState::Failed,
         "The picture changed during the analysis: run the masking again."},
        {"unreadable masks", AiTask::Redact, false, false, false, false, false, "no", AiEntryState::Failed,
         "The answer could not be read: nothing was masked."},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto ed = doc();
        const std::uint64_t id = running(*ed, c.task);
        if (c.stop_first) ed->stop_ai_request();
        // The panel is dropped directly and not through close_ai_panel, so the request is still
        // open when the answer comes. The answer must then end the request without creating a
        // panel again.
        if (c.close_panel) ed->ai_panel.reset();
        // A turn makes the picture differ from the one the request was started on. Boxes computed
        // for the old picture would land in the wrong places, so no mask may be added.
        if (c.change_picture) ed->rotate(Turn::Left);
        const std::size_t before = ed->elements.size();
        // An offset of 7 gives an id that this editor has not handed out, since it has started a
        // single request.
        ed->receive_ai_answer(c.other_id ? id + 7 : id, c.failed, c.answer);
        EXPECT_EQ(!ed->ai_request.has_value(), c.request_cleared);
        ASSERT_EQ(ed->ai_panel.has_value(), c.state.has_value());
        EXPECT_EQ(ed->elements.size() - before, c.masks);
        // With the panel gone there is no entry to look at. The checks on the request and the mask
        // count above have already run for this row.
        if (!ed->ai_panel) continue;
        const AiEntry& e = ed->ai_panel->entries.back();
        EXPECT_EQ(e.state, *c.state);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(ed->ai_panel->suggested_name, c.suggested);
    }
}

TEST(AiPanel, ClosingDuringARequestLetsAskAtOnce) {
    auto ed = doc();
    // Without this, Ask could be disabled for want of a ready service. With it set, the running
    // request is what blocks the command, as the check after closing confirms.
    ed->ai_ready = true;
    const std::uint64_t first = running(*ed, AiTask::Describe);
    ASSERT_FALSE(editor::command_enabled(*ed, EditorCommand::Ask));
    ed->close_ai_panel();
    EXPECT_FALSE(ed->ai_panel.has_value());
    EXPECT_FALSE(ed->ai_request.has_value());
    EXPECT_TRUE(editor::command_enabled(*ed, EditorCommand::Ask));
    // An empty key means that there is no reason to show for a disabled command, so the hover text
    // must clear together with the block.
    EXPECT_EQ(editor::ai_hover_key(*ed, EditorCommand::Ask), "");

    // The new question runs; the closed request's late answer touches nothing.
    ed->set_ai_question("And now?");
    const std::uint64_t next = running(*ed, AiTask::Ask);
    ed->receive_ai_answer(first, false, "late");
    EXPECT_EQ(ed->ai_request, std::optional<std::uint64_t>(next));
    // The panel was made anew for this question. The entry of the closed request is not carried
    // over, so the late answer has neither a matching id nor an entry to write to.
    ASSERT_EQ(ed->ai_panel->entries.size(), 1u);
    EXPECT_EQ(ed->ai_panel->entries[0].state, AiEntryState::Running);
    EXPECT_EQ(ed->ai_panel->entries[0].title, "And now?");
}

// Stop, closing the panel and releasing the editor each stop the request's
// exchange (its worker holds the same stop); an answered request's stop is
// left alone, and every request has a stop of its own.
TEST(AiPanel, StopClosingAndReleaseStopTheExchange) {
    struct Row {
        const char* name;
        // The action gets the owning pointer by reference, so a row can destroy the editor itself
        // and the loop can see that it is gone.
        void (*act)(std::unique_ptr<Editor>&);
        bool stopped;
    } rows[] = {
        {"Stop", [](std::unique_ptr<Editor>& e) { e->stop_ai_request(); }, true},
        {"panel closed", [](std::unique_ptr<Editor>& e) { e->close_ai_panel(); }, true},
        {"editor released", [](std::unique_ptr<Editor>& e) { e.reset(); }, true},
        {"answered, then released", [](std::unique_ptr<Editor>& e) {
             // The answer ends the request before the editor is released. Releasing must then find
             // nothing to stop.
             e->receive_ai_answer(*e->ai_request, false, "done");
             e.reset();
         }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto ed = doc();
        running(*ed, AiTask::Describe);
        // This copy stands in for the worker's. It must be taken before the action, because the
        // editor may no longer exist afterwards, while the copy still shows whether a stop was
        // asked for.
        ai::RequestStop worker_side = ed->ai_stop;
        EXPECT_FALSE(worker_side.stopped());
        r.act(ed);
        EXPECT_EQ(worker_side.stopped(), r.stopped);
        if (!ed) continue;
        // The stop of the ended request may already be set. Reusing it would end the new exchange
        // before it began.
        running(*ed, AiTask::Describe);
        EXPECT_FALSE(ed->ai_stop.stopped()) << "the next request has a stop of its own";
    }
}

TEST(AiPanel, HistoryKeepsAnsweredTurnsOnly) {
    // Of the five requests below, one gives a pair of turns. The failed one, the masks, the blank
    // answer and the question still running are all left out.
    auto ed = doc();
    ed->receive_ai_answer(running(*ed, AiTask::ExtractText), false, "Invoice 42");
    ed->receive_ai_answer(running(*ed, AiTask::Describe), true, "timed out");
    // This answer is read successfully and its entry has a summary text, yet masks are not
    // conversation, so it adds no turn.
    ed->receive_ai_answer(running(*ed, AiTask::Redact), false, kExample);
    ed->receive_ai_answer(running(*ed, AiTask::Translate), false, "  \n");
    ed->set_ai_question("And the total?");
    running(*ed, AiTask::Ask);
    const std::vector<AiTurn> turns = editor::ai_history(*ed->ai_panel);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].role, AiRole::User);
    // The user turn repeats the prompt that was sent, not the short title that the panel shows.
    EXPECT_EQ(turns[0].text, ai::tasks::prompt(AiTask::ExtractText, 0));
    EXPECT_EQ(turns[1].role, AiRole::Assistant);
    EXPECT_EQ(turns[1].text, "Invoice 42");
}

// ---- renames

class TempFolder {
public:
    TempFolder() {
        // A local array and not a pointer to a literal, because mkdtemp writes the final name over
        // the six X characters.
        char tmpl[] = "/tmp/orvanta-rename-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() {
        std::error_code ec;
        // A test may have taken the write permission from the folder, and its files could then not
        // be deleted. The forms with an error code are used so that the destructor does not throw.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path file(const std::string& name, const std::string& content = "x") const {
        // The stream is a temporary, so it is closed at the end of this statement and the content
        // is in the file before the path is returned.
        std::ofstream(path / name) << content;
        return path / name;
    }
    std::filesystem::path path;
};

// A missing file reads as an empty string, so a comparison with expected content also fails when
// the file is not there.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A row describes the folder before the rename and the outcome. An empty expected_file stands for
// a refusal, after which the path, the title and the last saved path must be as before.
struct RenameCase {
    const char* name;
    std::string answer;
    std::vector<std::string> taken;  // files already in the folder
    bool remove_first = false;       // the saved file is gone
    std::uint32_t saves = 0;
    std::string expected_file;       // empty: the path stays
    std::string notice_start;
};

TEST(AiRename, RenamesInATemporaryFolder) {
    // 300 bytes of three-byte characters: 66 of them fit the 200 bytes.
    std::string long_name, cut_name;
    // 66 characters take 198 bytes and a 67th would reach 201. Cutting at exactly 200 would split
    // a character. The limit is for the name alone: with .png the file name has 202 bytes.
    for (int i = 0; i < 100; ++i) long_name += "€";
    for (int i = 0; i < 66; ++i) cut_name += "€";
    // A number is added before the extension and starts at 2, moving on while names are taken. The
    // file's own name does not count as taken: shot stays shot.png and does not become shot
    // (2).png. Dots and slashes alone clean to nothing, so an answer cannot name another folder
    // that way.
    const std::vector<RenameCase> cases = {
        {"plain", "Quarterly report.", {}, false, 0, "Quarterly report.png", "Renamed: "},
        {"taken", "Quarterly report.", {"Quarterly report.png"}, false, 0, "Quarterly report (2).png", "Renamed: "},
        {"two taken", "Quarterly report", {"Quarterly report.png", "Quarterly report (2).png"}, false, 0,
         "Quarterly report (3).png", "Renamed: "},
        {"same name", "shot", {}, false, 0, "shot.png", "Renamed: "},
        {"300 bytes", long_name, {}, false, 0, cut_name + ".png", "Renamed: "},
        {"cleans to nothing", "```\n```", {}, false, 0, "", "The answer is empty."},
        {"dots", "..", {}, false, 0, "", "The answer is empty."},
        {"slash", "/", {}, false, 0, "", "The answer is empty."},
        {"file removed meanwhile", "New", {}, true, 0, "", "Cannot rename the file: No such file or directory"},
        {"save running", "New", {}, false, 1, "", "Saving in progress: rename once the file is written."},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // The saved file holds "picture" and the files in the way hold "other", so the content
        // shows later which file ended up under which name.
        const std::filesystem::path shot = dir.file("shot.png", "picture");
        for (const std::string& t : c.taken) dir.file(t, "other");
        if (c.remove_first) std::filesystem::remove(shot);
        auto ed = doc(10, 10);
        ed->saved_path = shot;
        ed->title = "shot";
        ed->saves_pending = c.saves;
        // The last saved path is kept outside the editor. It names the same file here, so a rename
        // must update both or one of them would point to a name that is gone.
        std::optional<std::filesystem::path> last_saved = shot;
        const bool renamed = editor::rename_capture(*ed, last_saved, c.answer);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix. The full notice with its path is compared below for the successful rows.
        EXPECT_EQ(ed->notice.rfind(c.notice_start, 0), 0u) << ed->notice;
        EXPECT_EQ(renamed, !c.expected_file.empty());
        // Checked for successful and refused rows alike: a file that was already there must not be
        // overwritten.
        for (const std::string& t : c.taken) EXPECT_EQ(read(dir.path / t), "other");
        if (c.expected_file.empty()) {
            EXPECT_EQ(ed->saved_path, std::optional<std::filesystem::path>(shot));
            EXPECT_EQ(ed->title, "shot");
            EXPECT_EQ(last_saved, std::optional<std::filesystem::path>(shot));
            continue;
        }
        const std::filesystem::path target = dir.path / c.expected_file;
        EXPECT_EQ(ed->saved_path, std::optional<std::filesystem::path>(target));
        EXPECT_EQ(last_saved, std::optional<std::filesystem::path>(target));
        EXPECT_EQ(read(target), "picture");
        EXPECT_EQ(ed->notice, "Renamed: " + target.string());
        // In the same name row the target is the original path, which of course still exists.
        if (target != shot) { EXPECT_FALSE(std::filesystem::exists(shot)); }
    }
}

TEST(AiRename, NeverSavedOnlyChangesTheTitle) {
    auto ed = doc(10, 10);
    std::optional<std::filesystem::path> last_saved;
    // The result tells whether a file was renamed, so it is false here although the title does
    // change. Callers cannot take false as a sign that nothing happened.
    EXPECT_FALSE(editor::rename_capture(*ed, last_saved, "Quarterly report."));
    EXPECT_EQ(ed->title, "Quarterly report");
    EXPECT_EQ(ed->notice, "Title changed: Quarterly report");
    EXPECT_FALSE(ed->saved_path);
}

// The mode of a folder does not stop root: the rename runs as nobody then.
TEST(AiRename, ReadOnlyFolderFails) {
    TempFolder dir;
    const std::filesystem::path shot = dir.file("shot.png", "picture");
    // Read and search without write. Renaming changes the folder's entries, so it needs write
    // permission on the folder, whatever the mode of the file is.
    std::filesystem::permissions(dir.path, std::filesystem::perms(0555));
    // The user is changed in a child process, because a process that has given up root cannot take
    // it back and the remaining tests would run as nobody.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, the group could not be changed.
        // Exit code 3 keeps a failed switch apart from a wrong rename, which gives 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        auto ed = Editor::make(share(Image(1, 1)), "shot", LocalDateTime::now(), shot);
        std::optional<std::filesystem::path> last_saved;
        const bool renamed = editor::rename_capture(*ed, last_saved, "New name");
        // Failed checks in the child would not reach the parent's test result, so the outcome is
        // gathered in one value and handed over as the exit code.
        const bool ok = !renamed && ed->saved_path == shot && ed->title == "shot" &&
                        ed->notice == "Cannot rename the file: Permission denied";
        // _exit runs no destructors. A normal return would run the child's copy of the folder
        // object and delete the folder while the parent still needs it.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST(AiRename, ExclusiveRenameTakesTheNextFreeName) {
    TempFolder dir;
    const auto from = dir.file("a.png", "mine");
    dir.file("b.png", "theirs");
    auto moved = editor::rename_no_replace(from, dir.path / "b.png", false);
    ASSERT_TRUE(moved.ok());
    // The returned path can differ from the requested one, so a caller has to store the result and
    // not the name it asked for.
    EXPECT_EQ(*moved, dir.path / "b (2).png");
    EXPECT_EQ(read(dir.path / "b.png"), "theirs");
    EXPECT_EQ(read(dir.path / "b (2).png"), "mine");
}

}  // namespace
