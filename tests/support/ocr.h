#pragma once
// The words of a window as OCR (tesseract) reads them, with their places:
// for end-to-end tests that check what the program shows and click on it.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace testsupport {

struct Word {
    std::string text;  // lower case
    int x = 0, y = 0;  // centre, window pixels
};

// Text: the picture scaled up and made grey, which the reader needs for
// text this small. Buttons: outlined buttons are read only from a
// black-on-white version.
enum class Look : bool { Text, Buttons };

std::vector<Word> read_words(const XSession& x, const std::string& window, Look look = Look::Text);
// The words of a picture file; `work` is a folder for the reader's copy of it.
std::vector<Word> read_picture_words(const std::filesystem::path& picture, const std::filesystem::path& work,
                                     const Env& env, Look look = Look::Text);
// The words with one space after each.
std::string joined(const std::vector<Word>& words);

// The home window's status line as OCR reads it, lower-cased: the window's
// bottom 44 rows (its status bar at one pixel per point), read as a column
// of lines. A step that fails answers what went wrong, in brackets.
std::string home_status_line(const XSession& x, const std::string& window);
// Reads the status line until it matches `words` or `timeout_s` passed; the
// last reading.
std::string read_status_until(const XSession& x, const std::string& window, const std::regex& words, double timeout_s);

// The text of a part of a window (x, y, width, height in window pixels; a
// width of 0 takes the whole window) as the reader of `language` reads it
// ("ara", "eng"): the part scaled up four times and made grey, dark on light
// (a dark look is turned over first). Words as the reader gives them, in
// logical order; a step that fails answers what went wrong, in brackets.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};
std::string read_text(const XSession& x, const std::string& window, Area area, const std::string& language);
// `s` with the Arabic letters that a reader mixes up made one (alef with
// hamza or madda as alef, the letters told apart by their dots alone), the
// tatweel and the vowel marks dropped and every run of blanks one space: for
// comparing what it read with what was drawn. Their order and joining stay.
std::string plain_arabic(std::string_view s);

}  // namespace testsupport
