/*
 * Finds an embedded file by comparing names in table order; the first match wins.
 */
#include "resources/resources.h"

namespace resources {

std::span<const unsigned char> find(std::string_view name) {
    for (const Entry& e : all()) {
        if (name == e.name) return {e.data, e.size};
    }
    return {};
}

}  // namespace resources
