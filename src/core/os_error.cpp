/*
 * Joins strerror's text and the number into one string.
 */
#include "core/os_error.h"

#include <cstring>

namespace core {

std::string system_error_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace core
