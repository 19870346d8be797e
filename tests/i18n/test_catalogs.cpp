// Every built-in catalog against the English one: same keys in the same
// order, same comment layout, same markers, no empty text, no parse problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "i18n/i18n.h"

namespace {

// The markers of a text as written ("{0}", "{1}"...), sorted, repeats kept.
std::vector<std::string> markers(std::string_view text) {
    std::vector<std::string> out;
    // No brace may stand inside a marker, so "{{0}}" yields only the inner "{0}". Static, so that
    // the expression is compiled once and not for every text.
    static const std::regex marker(R"(\{[^{}]*\})");
    // The regex iterator works on std::string iterators and keeps pointing into this copy, so it
    // must outlive the loop.
    std::string s(text);
    for (std::sregex_iterator it(s.begin(), s.end(), marker), end; it != end; ++it) out.push_back(it->str());
    // A translation may move its markers: "{1} of {0}" still equals "{0} of {1}" after sorting,
    // while a dropped or doubled marker shows up as a difference.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string_view> keys_of(const i18n::CatalogScan& scan) {
    std::vector<std::string_view> keys;
    for (const auto& e : scan.entries) keys.push_back(e.key);
    return keys;
}

TEST(Catalogs, EveryBuiltInCatalogMatchesEnglish) {
    std::string_view en_text = i18n::catalog_text(0);
    ASSERT_FALSE(en_text.empty()) << "English catalog not built in";
    i18n::CatalogScan en = i18n::scan_catalog(en_text);
    // Pinned counts: adding or removing an English key or comment block means changing these
    // numbers as well.
    EXPECT_EQ(en.entries.size(), 371u);
    EXPECT_EQ(en.comment_before.size(), 16u);  // header, reminder, 14 sections
    // The map points into en.entries, so en must stay unchanged until the end of the test.
    std::map<std::string_view, const i18n::CatalogEntry*> en_by_key;
    for (const auto& e : en.entries) en_by_key[e.key] = &e;

    std::vector<std::string> absent;
    for (std::size_t lang = 0; lang < i18n::LANGUAGE_COUNT; ++lang) {
        std::string code(i18n::LANGUAGES[lang].code);
        std::string_view text = i18n::catalog_text(lang);
        // A catalog that is not built in is no failure; it is only listed at the end. Skipping it
        // here also keeps text.back() below from being called on an empty text.
        if (text.empty()) {
            absent.push_back(code);
            continue;
        }
        SCOPED_TRACE("catalog " + code + ".txt");
        i18n::CatalogScan scan = i18n::scan_catalog(text);
        for (const auto& p : scan.problems) ADD_FAILURE() << "line " << p.line << ": " << p.what;
        EXPECT_EQ(text.back(), '\n') << "no line feed at the end";
        EXPECT_TRUE(text.starts_with("# Orvanta")) << "header line missing";
        EXPECT_EQ(scan.comment_before, en.comment_before) << "comment layout differs from English";

        std::set<std::string_view> seen;
        for (const auto& e : scan.entries) {
            // Recorded before the lookup, so a key unknown to English counts towards the size
            // compared below.
            seen.insert(e.key);
            auto it = en_by_key.find(e.key);
            if (it == en_by_key.end()) {
                ADD_FAILURE() << "line " << e.line << ": key " << e.key << " is not in English";
                continue;
            }
            EXPECT_FALSE(e.value.empty()) << "line " << e.line << ": empty text for " << e.key;
            EXPECT_EQ(markers(e.value), markers(it->second->value))
                << "line " << e.line << ": markers of " << e.key << " differ from English";
        }
        for (const auto& e : en.entries) {
            if (!seen.count(e.key)) ADD_FAILURE() << "key " << e.key << " missing";
        }
        // With differing counts the order would differ as well and only repeat the errors above. A
        // key written twice leaves seen at the same size but makes the list longer, so it is
        // caught here.
        if (seen.size() == en_by_key.size()) {
            EXPECT_EQ(keys_of(scan), keys_of(en)) << "keys not in the English order";
        }
    }
    if (!absent.empty()) {
        std::string list;
        for (const auto& c : absent) list += " " + c;
        std::printf("catalogs not built in yet:%s\n", list.c_str());
    }
}

// Every literal key the sources look up must exist in English: a typo in a
// key would show the key itself to the user.
TEST(Catalogs, KeysUsedInSourcesExist) {
    i18n::Catalog en = i18n::parse_catalog(i18n::catalog_text(0));
    // Matches a literal first argument with at least one dot, as in tr("hotkeys.mode.window"), and
    // captures the key. Keys put together at run time do not match and are not checked.
    static const std::regex use(R"(\btr(?:_args)?\(\s*"([a-z0-9_]+(?:\.[a-z0-9_]+)+)\")");
    std::size_t checked = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(ORVANTA_SOURCE_DIR "/src")) {
        auto ext = f.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(f.path());
        std::stringstream ss;
        ss << in.rdbuf();
        // Const, so that begin() gives the const_iterator std::smatch is built on.
        const std::string src = ss.str();
        // The expression only where a call can start: over whole files it
        // took seconds in the sanitizer build.
        for (std::size_t at = src.find("tr"); at != std::string::npos; at = src.find("tr", at + 1)) {
            const auto from = src.begin() + std::ptrdiff_t(at);
            // The search sees at most 256 characters from the candidate, enough for a call's name
            // and key without scanning the rest of the file.
            const auto to = src.begin() + std::ptrdiff_t(std::min(src.size(), at + 256));
            // The match has to start exactly at this "tr"; otherwise a later call within the
            // window would be found and counted again from its own position.
            auto flags = std::regex_constants::match_continuous;
            // Lets \b look at the character before the window, so the "tr" inside "str(" is no
            // word start. At position 0 there is no such character to read.
            if (at > 0) flags |= std::regex_constants::match_prev_avail;
            std::smatch m;
            if (!std::regex_search(from, to, m, use, flags)) continue;
            ++checked;
            EXPECT_TRUE(en.count(m[1].str())) << f.path().string() << ": unknown key " << m[1];
        }
    }
    std::printf("%zu literal lookups checked\n", checked);
}

}  // namespace
