// The provider table: keyring account, display name, default address and
// model of each kind of service.

#include <array>

#include "ai/ai.h"
#include "i18n/i18n.h"

namespace ai::provider {
namespace {

struct Row {
    std::string_view id;
    std::string_view name;  // fixed text, or the message key when `name_key`
    bool name_key;
};

// The default addresses and models live beside the settings record, which
// repairs a file's provider group with them.
constexpr std::array<Row, 11> kRows{{
    {"openai", "OpenAI", false},
    {"anthropic", "Anthropic", false},
    {"gemini", "Google Gemini", false},
    {"grok", "xAI Grok", false},
    {"deepseek", "DeepSeek", false},
    {"glm", "GLM (Zhipu)", false},
    {"ollama", "prefs.ai.ollama_local", true},
    {"ollama-cloud", "Ollama Cloud", false},
    {"mistral", "Mistral", false},
    {"openrouter", "OpenRouter", false},
    {"custom", "prefs.ai.custom", true},
}};

const Row& row(AiProvider p) {
    const auto i = static_cast<std::size_t>(p);
    return kRows[i < kRows.size() ? i : kRows.size() - 1];
}

}  // namespace

std::string_view id(AiProvider p) { return row(p).id; }
std::string display_name(AiProvider p) {
    const Row& r = row(p);
    return r.name_key ? i18n::tr(r.name) : std::string(r.name);
}
std::string_view default_base_url(AiProvider p) { return ai_provider_default_base_url(p); }
std::string_view default_model(AiProvider p) { return ai_provider_default_model(p); }

}  // namespace ai::provider
