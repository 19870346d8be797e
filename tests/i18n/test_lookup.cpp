// The catalog text format, marker filling, language codes and the lookup's
// fallback through the current language, English and the key itself.
#include <gtest/gtest.h>

#include <thread>

#include "i18n/i18n.h"

namespace {

using i18n::fill_markers;

TEST(Format, ParsesLinesAsTheFormatSays) {
    const std::string text =
        "# header\n"
        "   # indented comment\n"
        "\n"
        "a.nl = one\\ntwo\n"
        "a.bs = one\\\\ntwo\n"
        "a.other = tab\\t here\n"
        "a.end = trailing\\\n"
        "a.eq = x = y\n"
        "a.tight=v\n"
        "a.crlf = windows\r\n"
        "  a.nbsp =\xC2\xA0 spaced \xE3\x80\x80\n"
        "no equals sign here\n"
        "a.dup = first\n"
        "a.dup = second";
    i18n::Catalog c = i18n::parse_catalog(text);
    EXPECT_EQ(c.at("a.nl"), "one\ntwo");
    EXPECT_EQ(c.at("a.bs"), "one\\ntwo");
    EXPECT_EQ(c.at("a.other"), "tab\\t here");
    EXPECT_EQ(c.at("a.end"), "trailing\\");
    EXPECT_EQ(c.at("a.eq"), "x = y");
    EXPECT_EQ(c.at("a.tight"), "v");
    EXPECT_EQ(c.at("a.crlf"), "windows");
    EXPECT_EQ(c.at("a.nbsp"), "spaced");
    EXPECT_EQ(c.at("a.dup"), "second");
    EXPECT_EQ(c.size(), 9u);

    // What the lookup tolerates is still reported, so a shipped catalog
    // cannot lose a line unnoticed.
    i18n::CatalogScan scan = i18n::scan_catalog(text + "\n= no key\nbad \xFF byte = x\n");
    ASSERT_EQ(scan.problems.size(), 4u);
    EXPECT_EQ(scan.problems[0].line, 12u);  // no "="
    EXPECT_EQ(scan.problems[1].line, 14u);  // a.dup again
    EXPECT_EQ(scan.problems[2].line, 15u);  // empty key
    EXPECT_EQ(scan.problems[3].line, 16u);  // bad UTF-8
    EXPECT_EQ(scan.comment_before, (std::vector<std::size_t>{0, 0}));
}

TEST(Markers, FillAsTheRulesSay) {
    struct Case {
        const char* tmpl;
        std::vector<std::string_view> args;
        const char* want;
    };
    const Case cases[] = {
        {"{0} · {1}", {"a"}, "a · {1}"},
        {"{1}, {0} and {0}", {"a", "b"}, "b, a and a"},
        {"{} { 0} {-0} {+} {+0} {00}", {"a"}, "{} { 0} {-0} {+} a a"},
        {"{{0}}", {"x"}, "{x}"},
        {"open { and {0 never closed", {"x"}, "open { and {0 never closed"},
        {"{0}{1}", {"{1}", "b"}, "{1}b"},
        {"{18446744073709551616} {18446744073709551615}", {"a"}, "{18446744073709551616} {18446744073709551615}"},
        {"{+1}", {"a", "b"}, "b"},
        {"{++0}", {"a"}, "{++0}"},
        {"no markers", {}, "no markers"},
        {"{0}", {}, "{0}"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_markers(c.tmpl, c.args), c.want) << c.tmpl;
}

TEST(Languages, CodesMapToRows) {
    EXPECT_EQ(i18n::language_index(" FR "), 1u);
    EXPECT_EQ(i18n::language_index("ZH-HANT"), 17u);
    EXPECT_EQ(i18n::language_index("zh-hans"), 16u);
    EXPECT_EQ(i18n::language_index("hu"), 28u);
    for (const char* unknown : {"pt-BR", "zh", "english", "", "e"}) EXPECT_EQ(i18n::language_index(unknown), 0u) << unknown;
    for (std::size_t i = 0; i < i18n::LANGUAGE_COUNT; ++i)
        EXPECT_EQ(i18n::language_index(i18n::LANGUAGES[i].code), i) << i18n::LANGUAGES[i].code;
}

// A catalog lacking keys, installed in a slot whose built-in text the test
// does not need.
const char* const k_partial = "home.title = Partial title\nhome.open_last = Ouvrir {0} puis {0}\n";

TEST(Lookup, FallsBackToEnglishThenToTheKey) {
    i18n::install_catalog(9, k_partial);
    i18n::set_current_language(9);
    EXPECT_EQ(i18n::tr("home.title"), "Partial title");
    EXPECT_EQ(i18n::tr("prefs.save"), "Save");  // missing here, English has it
    EXPECT_EQ(i18n::tr("no.such.key"), "no.such.key");
    EXPECT_EQ(i18n::tr_args("home.open_last", {"x"}), "Ouvrir x puis x");
    EXPECT_EQ(i18n::tr_args("no.such {0}.{1}", {"a"}), "no.such a.{1}");
    // A missing key is stored once and the same text handed out again.
    EXPECT_EQ(&i18n::tr("no.such.key"), &i18n::tr(std::string("no.such.") + "key"));

    i18n::set_current_language(40);
    EXPECT_EQ(i18n::current_language(), 0u);
    EXPECT_EQ(i18n::tr("home.title"), "What do you want to capture?");
    i18n::set_current_language(0);
}

TEST(Lookup, FollowsTheLanguageAtOnce) {
    i18n::install_catalog(9, k_partial);
    i18n::set_current_language(0);
    std::string built_before = i18n::tr_args("prefs.about.version", {"1"});
    const std::string& english = i18n::tr("home.title");
    i18n::set_current_language(9);
    EXPECT_EQ(i18n::tr("home.title"), "Partial title");
    i18n::set_current_language(0);
    EXPECT_EQ(&i18n::tr("home.title"), &english);
    i18n::set_current_language(9);
    // Texts built earlier keep their language until built again.
    EXPECT_EQ(built_before, "Version 1");
    EXPECT_EQ(english, "What do you want to capture?");
    i18n::set_current_language(0);
}

TEST(Lookup, FirstUseFromManyThreads) {
    // Every thread races to fill the same slots; all must see whole catalogs.
    i18n::set_current_language(1);
    std::vector<std::thread> threads;
    std::vector<std::string> got(8);
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 100; ++i) got[t] = i18n::tr("tray.quit");
        });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_NE(got[0], "tray.quit");
    i18n::set_current_language(0);
}

}  // namespace
