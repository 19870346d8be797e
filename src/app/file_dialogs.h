#pragma once
// The App's file dialogs bound to the desktop: the blocking ports
// AppPorts::open_dialog and AppPorts::save_dialog (UI thread).

#include <string>
#include <vector>

#include "app/app.h"

namespace app {

// Command 8's dialog: one filter of `extensions` named `filter_name`.
DialogAnswer run_open_dialog(const std::string& filter_name, const std::vector<std::string>& extensions);
// The save dialog: one filter per extension, named by it, in the given order.
DialogAnswer run_save_dialog(const SaveDialogRequest& request);

}  // namespace app
