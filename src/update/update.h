#pragma once
// The update check.
//
// INTERIM: no update service yet; the thread posts nothing and ends.

#include "app/app_shared.h"

namespace update {
// Body of "orvanta-update"; never joined.
void thread_entry(PostEventCallback post);
}  // namespace update
