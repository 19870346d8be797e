// Task texts: prompts against goldens, and the clean-up of answers on the
// documented edge cases and on bad answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai/tasks.h"
#include "ai/text_fixtures.h"
#include "core/text.h"

namespace {

// The order here fixes the section order of the golden text, and each value also indexes the
// budget table below, so it has to stay within 0 to 8. A task left out of this array is skipped by
// all the loops over it.
constexpr AiTask kTasks[] = {AiTask::ExtractText, AiTask::ExplainError, AiTask::Ask,
                             AiTask::Translate,   AiTask::TableCsv,     AiTask::BugReport,
                             AiTask::Redact,      AiTask::SuggestName,  AiTask::Describe};

using aitest::repeat;

}  // namespace

TEST(AiTasks, PromptsMatchTheirGoldens) {
    std::ostringstream all;
    // Both loop orders are part of the golden text: reordering tasks or language indices changes
    // the file even when every prompt stays the same.
    for (AiTask t : kTasks)
        for (std::size_t lang : {0, 1, 14, 16, 29})
            all << "== task " << int(t) << " language " << lang << " ==\n" << ai::tasks::prompt(t, lang) << "\n";
    const std::string path = std::string(ORVANTA_SOURCE_DIR) + "/tests/ai/golden/prompts.txt";
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // complete new file. With the variable set, the comparison therefore only checks what was just
    // written.
    if (std::getenv("ORVANTA_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << all.str();
    std::ifstream in(path, std::ios::binary);
    std::stringstream want;
    // A golden that can't be opened leaves this stream empty, so the comparison fails instead of
    // passing unnoticed.
    want << in.rdbuf();
    EXPECT_EQ(all.str(), want.str());
}

TEST(AiTasks, PromptRulesThatTheGoldensRestOn) {
    // The size counts bytes, so any edit that changes the prompt's length has to change this
    // number as well.
    EXPECT_EQ(ai::tasks::prompt(AiTask::Redact, 0).size(), 777u);
    EXPECT_EQ(ai::tasks::prompt(AiTask::Redact, 14), ai::tasks::prompt(AiTask::Redact, 0));
    EXPECT_TRUE(ai::tasks::prompt(AiTask::ExtractText, 14).ends_with(" in 日本語 (ja)."));
    EXPECT_TRUE(ai::tasks::prompt(AiTask::ExtractText, 1).ends_with(" in Français (fr)."));
    const std::string en = ai::tasks::prompt(AiTask::Translate, 0);
    EXPECT_NE(en.find("into English. If the text is already in English, reply with it as written. Keep"), std::string::npos);
    const std::string de = ai::tasks::prompt(AiTask::Translate, 2);
    // The rule for text already in the target language depends on the target: English is replied
    // as written, while German turns to English.
    EXPECT_NE(de.find("into German. If the text is already in German, translate it into English instead. Keep"),
              std::string::npos);
    EXPECT_TRUE(de.ends_with("in one short sentence in German."));
    // Index 29 has to give the same prompt as index 0 for each task, including those that name a
    // language.
    for (AiTask t : kTasks) EXPECT_EQ(ai::tasks::prompt(t, 29), ai::tasks::prompt(t, 0)) << int(t);
    EXPECT_EQ(ai::tasks::prompt(AiTask::Ask, 16), "Answer about the screenshot, briefly and precisely. Answer in Simplified Chinese.");
}

TEST(AiTasks, LabelsAndBudgets) {
    EXPECT_EQ(ai::tasks::label_key(AiTask::ExtractText), "editor.cmd.extract_text");
    EXPECT_EQ(ai::tasks::label_key(AiTask::Describe), "editor.cmd.describe");
    // Indexed by the numeric value of the task, not by its position in the task array.
    const std::uint32_t budgets[] = {8192, 4096, 4096, 8192, 8192, 4096, 4096, 4096, 4096};
    for (AiTask t : kTasks) EXPECT_EQ(ai::tasks::budget(t), budgets[int(t)]) << int(t);
}

TEST(AiTasks, TableCsvKeepsTheCsvBlocks) {
    struct Case {
        const char* answer;
        const char* result;
    };
    // Blocks tagged csv in either case, or untagged, are kept and joined by a blank line, so "a"
    // and "b" give "a\n\nb". Blocks with another tag are dropped, and an unclosed block runs to
    // the end of the answer. Without a fence the whole answer is trimmed and kept.
    const Case cases[] = {
        {"Here is the table:\n```csv\na,b\n1,2\n```\nHope it helps.", "a,b\n1,2"},
        {"```CSV\r\na,b\r\n```\r\n", "a,b"},
        {"```csv\na\n```\ntext\n```\nb\n```", "a\n\nb"},
        {"```text\nskip me\n```\n```\nkept\n```", "kept"},
        {"  no fence at all \n", "no fence at all"},
        {"```csv\na,b\n1,2", "a,b\n1,2"},
        {"```csv\n\nx\n```python\ny\n\n```", "x\n```python\ny"},  // a tagged fence inside a block is content
        {"```\n```", ""},
        {"```", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::TableCsv, c.answer), c.result) << c.answer;
}

TEST(AiTasks, BugReportKeepsTheMarkdownBlock) {
    struct Case {
        const char* answer;
        const char* result;
    };
    // Only md and markdown tags count, in either case; "mdx" is no match, so that answer stays
    // whole, fences included. Unlike in the CSV rules, an untagged block is passed over, and an md
    // fence opens the report even when an untagged block before it was never closed.
    const Case cases[] = {
        {"```markdown\n# Crash\ntext\n```", "# Crash\ntext"},
        {"Intro\n```MD\n# T\nmore\n", "# T\nmore"},
        {"```mdx\n# T\n```", "```mdx\n# T\n```"},
        {"  # T\n", "# T"},
        {"```\nbefore\n```\n```md\n# T\n```\nafter", "# T"},
        {"```\nonly before\n```md\n# T\nx", "# T\nx"},
        {"```md\n\n# T\n\n```", "# T"},
    };
    for (const Case& c : cases) EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::BugReport, c.answer), c.result) << c.answer;
}

TEST(AiTasks, OtherTasksKeepTheAnswer) {
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::ExtractText, "  a \n"), "  a \n");
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::Redact, "```json\n{}\n```"), "```json\n{}\n```");
    // White space here includes the ideographic space U+3000, which a trim limited to ASCII would
    // leave in front.
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::Describe, " \u3000A cat.\n"), "A cat.");
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::SuggestName, "## \"Invoice 2024.pdf\""), "Invoice 2024");
}

TEST(AiTasks, CleanName) {
    struct Case {
        std::string answer;
        std::string result;
    };
    // The name comes from the first line with content after blank and fence lines. In "- Login
    // error: wrong password." the bullet and final dot go, the colon becomes a space and the
    // double space collapses. Known file extensions are removed in any case, but ".v2" stays. The
    // literal holding \x7f is split because the "c" of "controls" would otherwise be read as
    // another hex digit.
    const Case cases[] = {
        {"## \"Invoice 2024.pdf\"", "Invoice 2024"},
        {"```\n- Login error: wrong password.\n```", "Login error wrong password"},
        {"Report.v2", "Report.v2"},
        {"report.PNG", "report"},
        {"a.b.txt ", "a.b"},
        {repeat("x", 100), repeat("x", 80)},
        {"```\n```md\n```", ""},
        {"", ""},
        {"\n  \n* «Quarterly  results»\u2019", "Quarterly results"},
        {"#  - a", "a"},  // "- " is removed once, after the hashes and white space
        {"tab\there|pipe<x>", "tab here pipe x"},
        {"...dots...", "dots"},
        {"name\x01with\x7f" "controls", "name with controls"},
        {"first line\r\nsecond line", "first line"},
    };
    for (const Case& c : cases) EXPECT_EQ(ai::tasks::clean_name(c.answer), c.result) << c.answer;
}

// Bidirectional controls reorder what a file manager shows: "invoice" U+202E
// "gnp.exe" would show as "invoiceexe.png". They go; other format characters stay.
TEST(AiTasks, CleanNameDropsBidirectionalControls) {
    for (const char* control : {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                                "\u2067", "\u2068", "\u2069"}) {
        SCOPED_TRACE(control);
        const std::string c = control;
        EXPECT_EQ(ai::tasks::clean_name("invoice" + c + "gnp.exe"), "invoicegnp.exe");
        // The controls must go before quotes and the extension are matched: one stands between
        // ".pdf" and the closing quote and would hide the ending.
        EXPECT_EQ(ai::tasks::clean_name(c + "\"Report" + c + ".pdf" + c + "\""), "Report");
        // A line holding only a control counts as blank, and a fence wrapped in controls still
        // counts as a fence.
        EXPECT_EQ(ai::tasks::clean_name(c + "\n" + c + "```" + c + "\nNext line"), "Next line");
        EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::SuggestName, "a" + c + c + " b" + c), "a b");
    }
    // U+200D joins the two emoji into one picture, so dropping it would change the visible name.
    EXPECT_EQ(ai::tasks::clean_name("\U0001F469\u200D\U0001F4BB notes"), "\U0001F469\u200D\U0001F4BB notes");
}

TEST(AiTasks, BadAnswersGiveWholeCharactersWithinTheNameLimits) {
    // 80 four-byte characters would be 320 bytes: cut at 200 bytes, whole characters.
    const std::string emoji = ai::tasks::clean_name(repeat("\U0001F600", 80));
    EXPECT_EQ(emoji, repeat("\U0001F600", 50));
    const std::string kanji = ai::tasks::clean_name(repeat("語", 100));
    // Each character takes three bytes: 66 make 198, and a 67th would make 201, over the 200-byte
    // limit.
    EXPECT_EQ(text::scalar_count(kanji), 66u);
    EXPECT_LE(kanji.size(), 200u);
    // Words cut at the byte limit leave no trailing space.
    const std::string words = ai::tasks::clean_name(repeat("語語語 ", 30));
    EXPECT_LE(words.size(), 200u);
    // Each word with its space takes 10 bytes and 4 characters, so 20 words reach 200 bytes and 80
    // characters together, with the cut right after a space. Trimming only before the cut would
    // leave that space.
    EXPECT_FALSE(words.ends_with(" "));
    // Invalid UTF-8: no crash, replacement characters, valid output.
    for (AiTask t : kTasks) {
        // The input has bytes that are never valid, a lead byte without its continuation and a
        // sequence broken off at the end. Tasks that otherwise keep the answer unchanged must
        // repair these too.
        const std::string out = ai::tasks::postprocess_answer(t, "```csv\n\xff\xfe a,\xc3\n```\n\xe2\x82");
        EXPECT_TRUE(text::valid_utf8(out)) << int(t);
    }
    EXPECT_EQ(ai::tasks::clean_name("bad\xff name"), "bad\uFFFD name");
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::TableCsv, "```csv\n\xff\n```"), "\uFFFD");
    // Fence-only answers.
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::TableCsv, "```csv\n```"), "");
    // An empty block still counts as found, so the result is empty rather than the whole answer
    // with its fences.
    EXPECT_EQ(ai::tasks::postprocess_answer(AiTask::BugReport, "```md\n```"), "");
    EXPECT_EQ(ai::tasks::clean_name("```\n```"), "");
}
