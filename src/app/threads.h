#pragma once
// The thread starter lives in core/threads.h; this path stays while the
// preferences code still includes it.

#include "core/threads.h"

namespace app {
using core::kernel_thread_name;
using core::name_this_thread;
using core::start_detached;
using core::start_thread;
}  // namespace app
