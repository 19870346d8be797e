#include "update/update.h"

namespace update {
void thread_entry(PostEventCallback) {}
}  // namespace update
