// The home window and the preferences' Appearance tab of the real program in
// Arabic and in English, read back from pictures of the window by the
// language's OCR reader: right-to-left text reads in its words (drawn
// in logical order, unjoined, the reader got the letters backwards).

#include <gtest/gtest.h>

#include <fstream>

#include "support/ocr.h"
#include "support/prefs_driver.h"
#include "support/x_session.h"

namespace {

using namespace testsupport;

struct Case {
    const char* language;  // of the program
    const char* reader;    // the OCR's
    std::vector<std::string> heading;     // the home window's, in order
    std::vector<std::string> appearance;  // the tab's labels, in any order (rows read from their reading side)
};

// Whether `read` holds `words`, one after the other when `in_order`.
bool reads(const std::string& read, const std::vector<std::string>& words, bool in_order) {
    const std::string plain = plain_arabic(read);
    std::size_t at = 0;
    for (const std::string& w : words) {
        const std::size_t found = plain.find(plain_arabic(w), in_order ? at : 0);
        if (found == std::string::npos) return false;
        at = found + plain_arabic(w).size();
    }
    return true;
}

TEST(ArabicE2E, HomeAndAppearanceReadInTheirLanguage) {
    const Case cases[] = {
        {"ar", "ara", {"\u0645\u0627\u0630\u0627", "\u062a\u0631\u064a\u062f", "\u0623\u0646", "\u062a\u0644\u062a\u0642\u0637"},
         {"\u0627\u0644\u0633\u0645\u0629", "\u0627\u0644\u0644\u063a\u0629", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"}},
        {"en", "eng", {"What", "do", "you", "want", "to", "capture?"}, {"Theme", "Language", "English"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        std::filesystem::create_directories(x.config_home() / "Orvanta");
        std::ofstream(x.config_home() / "Orvanta" / "settings.json") << "{\"language\": \"" << c.language << "\"}\n";
        PrefsDriver d{x};
        ASSERT_TRUE(d.launch()) << d.error();
        ASSERT_TRUE(main_window_rests(d.app()));
        // The heading's band of the 720-point window.
        std::string read;
        EXPECT_TRUE(wait_until([&] { return reads(read = read_text(x, d.window(), {0, 95, 720, 70}, c.reader), c.heading, true); }, 30.0))
            << read;
        ASSERT_TRUE(d.open_prefs()) << d.error();
        ASSERT_TRUE(d.click_at(105, tab_y(2)));
        ASSERT_TRUE(main_window_rests(d.app()));
        // The tab's rows right of the side bar.
        EXPECT_TRUE(wait_until([&] { return reads(read = read_text(x, d.window(), {220, 40, 740, 120}, c.reader), c.appearance, false); }, 30.0))
            << read;
        d.app().kill();
    }
}

// Values in Arabic in fields nobody is typing in read as written: the
// Saving tab's folder and the AI tab's model (drawn as typed, the reader got
// the letters of each word backwards).
TEST(ArabicE2E, FieldValuesReadInTheirWords) {
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    std::filesystem::create_directories(x.config_home() / "Orvanta");
    // "pictures" in the folder, "Arabic school" as the model.
    std::ofstream(x.config_home() / "Orvanta" / "settings.json")
        << "{\"language\": \"ar\", \"output_dir\": \"/srv/\u0627\u0644\u0635\u0648\u0631/Orvanta\", "
           "\"ai_provider\": \"Custom\", \"ai_base_url\": \"http://localhost:9/v1\", "
           "\"ai_model\": \"\u0645\u062f\u0631\u0633\u0629 \u0639\u0631\u0628\u064a\u0629\"}\n";
    PrefsDriver d{x};
    ASSERT_TRUE(d.launch()) << d.error();
    ASSERT_TRUE(main_window_rests(d.app()));
    ASSERT_TRUE(d.open_prefs()) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(1)));
    ASSERT_TRUE(main_window_rests(d.app()));
    std::string read;
    EXPECT_TRUE(wait_until([&] {
        return reads(read = read_text(x, d.window(), {kFolderField.x, kFolderField.y, kFolderField.w, kFolderField.h}, "ara"),
                     {"\u0627\u0644\u0635\u0648\u0631"}, false);
    }, 30.0)) << read;
    ASSERT_TRUE(d.click_at(105, tab_y(3)));
    ASSERT_TRUE(main_window_rests(d.app()));
    // The model's text field, below its combo (under the keyring's error
    // line: the tests' session has no keyring).
    EXPECT_TRUE(wait_until([&] {
        return reads(read = read_text(x, d.window(), {240, 493, 560, 45}, "ara"),
                     {"\u0645\u062f\u0631\u0633\u0629", "\u0639\u0631\u0628\u064a\u0629"}, true);
    }, 30.0)) << read;
    d.app().kill();
}

}  // namespace
