#pragma once
// Message catalogs and text lookup. Every text a user sees goes through tr or
// tr_args at the moment it is shown. The catalogs are embedded in the program
// (resources/i18n/<code>.txt) and each is parsed the first time its language
// is needed; English is the fallback of every other language.

#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Error;

namespace i18n {

struct Language {
    std::string_view code;          // stored in the settings key "language"
    std::string_view native_name;   // shown in the preferences' language list
    std::string_view english_name;  // where the program names the language in English
};

inline constexpr std::size_t LANGUAGE_COUNT = 29;

// The row number is the language index used everywhere (catalog slot,
// current_language, the update check, the AI prompts). Never reorder.
inline constexpr std::array<Language, LANGUAGE_COUNT> LANGUAGES{{
    {"en", "English", "English"},
    {"fr", "Français", "French"},
    {"de", "Deutsch", "German"},
    {"es", "Español", "Spanish"},
    {"it", "Italiano", "Italian"},
    {"pt", "Português", "Portuguese"},  // Brazilian Portuguese
    {"nl", "Nederlands", "Dutch"},
    {"pl", "Polski", "Polish"},
    {"ru", "Русский", "Russian"},
    {"uk", "Українська", "Ukrainian"},
    {"tr", "Türkçe", "Turkish"},
    {"ar", "العربية", "Arabic"},
    {"hi", "हिन्दी", "Hindi"},
    {"bn", "বাংলা", "Bengali"},
    {"ja", "日本語", "Japanese"},
    {"ko", "한국어", "Korean"},
    {"zh-Hans", "简体中文", "Simplified Chinese"},
    {"zh-Hant", "繁體中文", "Traditional Chinese"},
    {"id", "Bahasa Indonesia", "Indonesian"},
    {"vi", "Tiếng Việt", "Vietnamese"},
    {"th", "ไทย", "Thai"},
    {"sv", "Svenska", "Swedish"},
    {"da", "Dansk", "Danish"},
    {"nb", "Norsk bokmål", "Norwegian Bokmål"},
    {"fi", "Suomi", "Finnish"},
    {"cs", "Čeština", "Czech"},
    {"el", "Ελληνικά", "Greek"},
    {"ro", "Română", "Romanian"},
    {"hu", "Magyar", "Hungarian"},
}};

// The text of `key` in the current language, else in English, else the key.
// The reference stays valid until the process ends; nothing is copied.
// Callable from any thread.
const std::string& tr(std::string_view key);
// As tr, then each {0}, {1}... replaced by the argument of that index.
std::string tr_args(std::string_view key, std::initializer_list<std::string_view> args);
// The text a user sees for a failure: the key's message with the detail as
// {0}; the detail alone when there is no key.
std::string failure_text(const Error& error);
// The marker filling of tr_args on any template: a marker is "{" digits "}"
// (one leading "+" allowed) naming an existing argument; anything else stays
// as written, and arguments are inserted without being scanned.
std::string fill_markers(std::string_view tmpl, std::span<const std::string_view> args);

// A sentence built for the screen, and only for it: as tr_args, but when
// its template or an argument holds right-to-left text, each argument sits
// between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, so that a path
// or a number keeps its own order inside the sentence, and a template of a
// right-to-left interface language starts with RIGHT-TO-LEFT MARK, so the
// sentence reads in that language's direction whatever its first word. The
// display form drops the marks; never store, copy, log or send the result.
std::string tr_screen(std::string_view key, std::initializer_list<std::string_view> args);
// Whether the language of `index` is written right to left.
bool right_to_left(std::size_t index);
// Whether `text` is one of the texts of the current language's catalog.
// Callable from any thread.
bool is_catalog_text(std::string_view text);

// The process-wide language index 0-28 (0 English; larger reads as English).
std::size_t current_language();
void set_current_language(std::size_t index);
// Index of a language code ("fr", " ZH-HANT "): trimmed, ASCII case ignored;
// 0 for an unknown code.
std::size_t language_index(std::string_view code);

// ---- Catalog text format ("key = value" lines, "#" comments, "\n" escapes).

// One parsed catalog; keys view into the catalog text, values are unescaped.
using Catalog = std::unordered_map<std::string_view, std::string>;

struct CatalogEntry {
    std::string_view key;
    std::string value;
    std::size_t line;  // 1-based
};

// A line the parser had to skip or override; the lookup tolerates it, but a
// shipped catalog must have none.
struct CatalogProblem {
    std::size_t line;  // 1-based
    std::string what;
};

struct CatalogScan {
    std::vector<CatalogEntry> entries;         // in text order, duplicates kept
    std::vector<std::size_t> comment_before;   // per comment line: entries before it
    std::vector<CatalogProblem> problems;
};

// Reads a catalog text line by line, keeping order, comments and problems.
CatalogScan scan_catalog(std::string_view text);
// The catalog of a text: later lines of the same key win.
Catalog parse_catalog(std::string_view text);
// The embedded catalog text of a language index; empty when none is built in.
std::string_view catalog_text(std::size_t index);
// Fills a language's slot from `text` (kept by the caller for the process's
// life) in place of its built-in catalog. For tests of the fallback rules.
void install_catalog(std::size_t index, std::string_view text);
// Trims Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_space(std::string_view text);

}  // namespace i18n
