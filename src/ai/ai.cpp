// The availability check: can AI features be offered now? It looks at the
// settings and at the presence of a key, never at the service itself.

#include "ai/ai.h"

#include "app/app_shared.h"
#include "core/text.h"

namespace client {

bool key_required(AiProvider provider, std::string_view base_url) {
    return provider != AiProvider::OllamaLocal && !is_loopback(base_url);
}

}  // namespace client

namespace app {

bool ai_usable(const Settings& s, const client::KeySource& keys) {
    if (text::trim(s.ai_base_url).empty() || text::trim(s.ai_model).empty()) return false;
    if (!client::key_required(s.ai_provider, s.ai_base_url)) return true;
    const client::KeyLookup key = keys(s.ai_provider);
    // The key itself is dropped here, with the lookup.
    return key.ok() && key->has_value();
}

void ai_check_worker(Settings settings, std::shared_ptr<AppShared> shared, std::uint64_t generation,
                     const client::KeySource& keys) {
    const bool usable = ai_usable(settings, keys);
    shared->post(AppEvent{AppEventKind::AiCheck, AiCheckPayload{generation, usable}});
}

}  // namespace app
