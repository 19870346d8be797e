#pragma once
// The text of a system error number, as every module reports it.

#include <string>

namespace core {

// "Permission denied (os error 13)".
std::string system_error_text(int errnum);

}  // namespace core
