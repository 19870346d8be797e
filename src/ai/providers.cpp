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
    std::string_view base_url;
    std::string_view model;
};

constexpr std::array<Row, 11> kRows{{
    {"openai", "OpenAI", false, ORVANTA_AI_DEFAULT_URL, "gpt-4.1-mini"},
    {"anthropic", "Anthropic", false, ORVANTA_AI_ANTHROPIC_URL, "claude-sonnet-5-5"},
    {"gemini", "Google Gemini", false, ORVANTA_AI_GEMINI_URL, "gemini-2.5-flash"},
    {"grok", "xAI Grok", false, ORVANTA_AI_GROK_URL, "grok-4"},
    {"deepseek", "DeepSeek", false, ORVANTA_AI_DEEPSEEK_URL, "deepseek-chat"},
    {"glm", "GLM (Zhipu)", false, ORVANTA_AI_GLM_URL, "glm-4.5v"},
    {"ollama", "prefs.ai.ollama_local", true, "http://localhost:11434/v1", "llama3.2-vision"},
    {"ollama-cloud", "Ollama Cloud", false, ORVANTA_AI_OLLAMA_CLOUD_URL, "qwen3-vl:235b"},
    {"mistral", "Mistral", false, ORVANTA_AI_MISTRAL_URL, "pixtral-large-latest"},
    {"openrouter", "OpenRouter", false, ORVANTA_AI_OPENROUTER_URL, "openai/gpt-4.1-mini"},
    {"custom", "prefs.ai.custom", true, "", ""},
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
std::string_view default_base_url(AiProvider p) { return row(p).base_url; }
std::string_view default_model(AiProvider p) { return row(p).model; }

}  // namespace ai::provider
