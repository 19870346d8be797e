#pragma once
// The key codes a shortcut may name, with the X key symbol of each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hotkeys::detail {

struct KeyCodeInfo {
    std::string name;       // the code name ("KeyA", "PrintScreen")
    std::uint32_t keysym;   // 0: no key symbol on X
    std::uint32_t twin = 0; // the same key's symbol with NumLock off (keypad), grabbed too
};

// Every accepted code, in a fixed order (an index is part of a shortcut's id).
// Built on first use; never changes afterwards.
const std::vector<KeyCodeInfo>& key_codes();
// The index of the code an upper-cased key name stands for (short forms
// included); none for an unknown name.
std::optional<std::size_t> key_code_index(std::string_view upper_name);

// `s` without the Unicode white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace hotkeys::detail
