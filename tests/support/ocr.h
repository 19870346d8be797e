#pragma once
// The words of a window as OCR (tesseract) reads them, with their places:
// for end-to-end tests that check what the program shows and click on it.

#include <filesystem>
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

}  // namespace testsupport
