#pragma once
// Small drawing helpers of the preferences screen's tabs (UI thread).

#include <imgui.h>

#include <optional>
#include <span>
#include <string>

#include "ui/look.h"

namespace prefs {

// One line of text in that font and colour.
void label(ui::FontFamily family, float size, Rgba colour, const std::string& text);
// A segmented control (format, theme): segments as wide as their label in
// "Inter SemiBold" 12.5 plus 28, the current one on the accent. The clicked
// segment, if any.
std::optional<std::size_t> segments(const char* id, std::span<const std::string> labels, std::size_t current);
float segments_width(std::span<const std::string> labels);
// An option card of `width`: a box, its tick and the text; a click anywhere
// flips `flag`.
void option_card(const char* id, const std::string& text, bool& flag, float width);
// Light / dark variant of a colour by the current look.
inline Rgba by_look(std::uint32_t light, std::uint32_t dark) { return ui::rgb(ui::palette().dark ? dark : light); }

}  // namespace prefs
