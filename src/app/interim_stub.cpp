// INTERIM, weak stand-ins for the neighbours' modules named in interim.h:
// small honest behaviour so the shell runs end to end. Delete each block when
// its module lands (a static library may pick a weak stand-in over the real
// definition, so leaving them in is not safe).

#include "app/interim.h"
#include "i18n/i18n.h"

#define ORV_WEAK __attribute__((weak))

namespace clipboard {

// No clipboard yet: copies are dropped, pastes answer that it is unavailable.
ORV_WEAK void thread_main(Receiver<ClipboardJob> jobs, PostEventCallback) {
    while (auto job = jobs.recv())
        if (auto* paste = std::get_if<PasteJob>(&*job)) (void)paste->reply.send(i18n::tr("clipboard.unavailable"));
}

ORV_WEAK void submit_copy(ClipboardLink& link, render::RenderDoc doc) { (void)link.send(CopyJob{std::move(doc)}); }

}  // namespace clipboard

