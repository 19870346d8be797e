#pragma once
// An App with no window: viewport commands go nowhere, the clock stands
// still, and captures would go to a folder that does not exist.

#include <cstddef>
#include <memory>
#include <string>

#include "app/app.h"

namespace testsupport {

std::unique_ptr<App> headless_app(const std::string& output_dir);
// Events the workers have posted and the App has not taken yet.
std::size_t queued_events(App& app);

}  // namespace testsupport
