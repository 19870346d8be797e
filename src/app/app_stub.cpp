// Interim until the application object lands: an empty main window.
#include "app/start.h"

namespace {
class EmptyApp : public gui::Application {
public:
    void ui() override {}
};
}  // namespace

std::unique_ptr<gui::Application> make_app(StartInfo) { return std::make_unique<EmptyApp>(); }
