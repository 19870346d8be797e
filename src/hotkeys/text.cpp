// The text form of a shortcut: parsing into modifiers and a key code,
// the labels shown for it, and duplicate detection.

#include <algorithm>

#include "core/text.h"
#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"

namespace hotkeys {

namespace {

// Turns shortcut text into modifiers, a key and an id, and back into labels for display.
// Everything starts from the same split at "+". Parsing then upper-cases each part and tries it as
// a modifier before trying it as a key, while the labels work on the parts as written, so even an
// invalid text can be shown. Duplicates are found by comparing ids, so different spellings of one
// combination match.
std::optional<Modifier> modifier_named(std::string_view upper) {
    struct Name {
        std::string_view text;
        Modifier mod;
    };
    static constexpr Name kNames[] = {
        {"ALT", kAlt},           {"OPTION", kAlt},
        {"CTRL", kControl},      {"CONTROL", kControl},       {"CMDORCTRL", kControl},
        {"CMDORCONTROL", kControl}, {"COMMANDORCTRL", kControl}, {"COMMANDORCONTROL", kControl},
        {"SUPER", kSuper},       {"META", kSuper},            {"CMD", kSuper}, {"COMMAND", kSuper},
        {"SHIFT", kShift},
    };
    for (const Name& n : kNames)
        if (n.text == upper) return n.mod;
    return std::nullopt;
}

}  // namespace

std::string_view detail::trim(std::string_view s) { return text::trim(s); }

// "Ctrl + + A" gives "Ctrl" and "A". A "+" character can never be a part itself, so that key is
// written as "Plus".
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes the size because a trailing "+" leaves start there: for "Ctrl+" the last
    // round takes an empty part, drops it and ends.
    while (start <= text.size()) {
        const std::size_t plus = text.find('+', start);
        const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
        const std::string_view part = detail::trim(text.substr(start, end - start));
        if (!part.empty()) parts.emplace_back(part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return parts;
}

std::optional<Shortcut> normalize(std::string_view text) {
    const std::vector<std::string> tokens = split(text);
    if (tokens.empty()) return std::nullopt;
    std::uint8_t mods = 0;
    std::optional<std::size_t> key;
    // A single part is read only as a key. "Super" alone is therefore a key, though it is a
    // modifier in "Super+A", and "Ctrl" alone is invalid because no key has that name.
    if (tokens.size() == 1) {
        key = detail::key_code_index(text::ascii_upper(tokens[0]));
    } else {
        for (const std::string& token : tokens) {
            if (key) return std::nullopt;  // the key must be last, and only one
            const std::string upper = text::ascii_upper(token);
            // Modifiers may come in any order, and a repeated one changes nothing.
            if (auto m = modifier_named(upper)) {
                mods |= *m;
                continue;
            }
            key = detail::key_code_index(upper);
            if (!key) return std::nullopt;
        }
    }
    // Reached without a key when all parts were modifiers, as in "Ctrl+Shift".
    if (!key) return std::nullopt;
    // The modifiers fill the bits from 16 up and index + 1 the lower half, so 0 there never means
    // a key. Ctrl+Shift+C has modifiers 2 | 4 = 6 and index 2, which gives 0x60003.
    return Shortcut{mods, detail::key_codes()[*key].name, (std::uint32_t(mods) << 16) | std::uint32_t(*key + 1)};
}

std::string key_label(std::string_view part, bool short_print) {
    const std::string p = text::ascii_lower(part);
    if (p == "ctrl" || p == "control") return i18n::tr("hotkeys.key.ctrl");
    if (p == "shift") return i18n::tr("hotkeys.key.shift");
    if (p == "alt") return i18n::tr("hotkeys.key.alt");
    if (p == "win" || p == "cmd" || p == "meta" || p == "super" || p == "command") return i18n::tr("hotkeys.key.super");
    if (p == "printscreen" || p == "print" || p == "snapshot")
        return i18n::tr(short_print ? "hotkeys.key.print_short" : "hotkeys.key.print");
    return std::string(part);
}

std::string display_text(std::span<const std::string> parts, bool short_print) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " + ";
        out += key_label(parts[i], short_print);
    }
    return out;
}

// "PrintScreen" alone gets the long label, "Ctrl+PrintScreen" the short one.
std::string card_text(std::string_view text) {
    const std::vector<std::string> parts = split(text);
    const bool any_modifier = std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
        return modifier_named(text::ascii_upper(p)).has_value();
    });
    return display_text(parts, any_modifier);
}

// If rows 0, 2 and 4 are equal, row 0 points to 2, and rows 2 and 4 both point to 0.
std::array<std::optional<std::size_t>, 5> find_duplicates(const std::array<std::string, 5>& texts) {
    std::array<std::optional<Shortcut>, 5> parsed;
    for (std::size_t i = 0; i < texts.size(); ++i) parsed[i] = normalize(texts[i]);
    std::array<std::optional<std::size_t>, 5> out;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        // Blank or invalid rows are left out, so two empty rows are not duplicates.
        if (!parsed[i]) continue;
        for (std::size_t j = 0; j < parsed.size(); ++j)
            if (j != i && parsed[j] && parsed[j]->id == parsed[i]->id) {
                out[i] = j;
                break;
            }
    }
    return out;
}

}  // namespace hotkeys
