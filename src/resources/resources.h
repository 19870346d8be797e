#pragma once
// Files embedded into the program at build time (fonts, message catalogs).
// Names are paths relative to resources/ or third_party/fonts/.

#include <cstddef>
#include <span>
#include <string_view>

namespace resources {

struct Entry {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

std::span<const Entry> all();                      // every embedded file
std::span<const unsigned char> find(std::string_view name);  // empty when absent

}  // namespace resources
