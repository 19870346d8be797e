#pragma once
// Message catalogs and text lookup. Every text a user sees goes through tr or
// tr_args at the moment it is shown.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace i18n {

// The text of `key` in the current language, else in English, else the key.
std::string tr(std::string_view key);
// As tr, then each {0}, {1}... replaced by the argument of that index.
std::string tr_args(std::string_view key, std::initializer_list<std::string_view> args);

// The process-wide language index 0-28 (0 English; larger reads as English).
std::size_t current_language();
void set_current_language(std::size_t index);
// Index of a language code ("fr", "zh-Hans"); 0 for an unknown code.
std::size_t language_index(std::string_view code);

}  // namespace i18n
