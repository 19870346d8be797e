// The availability check: can AI features be offered now? It looks at the
// settings and at the presence of a key, never at the service itself.

#include "ai/ai.h"

#include "core/text.h"

namespace ai {

bool key_required(AiProvider provider, std::string_view base_url) {
    return provider != AiProvider::OllamaLocal && !is_loopback(base_url);
}

Availability availability(const Settings& s, const KeySource& keys) {
    if (text::trim(s.ai_base_url).empty() || text::trim(s.ai_model).empty()) return Availability::NotUsable;
    if (!key_required(s.ai_provider, s.ai_base_url)) return Availability::Usable;
    const KeyLookup key = keys(s.ai_provider);
    // The key itself is dropped here, with the lookup.
    if (!key.ok()) return Availability::KeyringFailed;
    return key->has_value() ? Availability::Usable : Availability::NotUsable;
}

}  // namespace ai
