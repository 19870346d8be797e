// Error answers of AI services turned into kinds, details and user texts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "ai/text_fixtures.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace {

using aitest::repeat;

}  // namespace

// Each row passes a status and a raw body to ai::error_from_status. In these rows 401 and 403
// become Key, 404 Model and 429 Quota, while the others, even the redirect 302, stay Http. The
// detail is the service's own message when the JSON holds one, otherwise the trimmed body. An HTML
// page or an empty body gives no detail.
TEST(AiErrors, StatusAndBodyGiveKindAndDetail) {
    struct Case {
        std::uint16_t status;
        std::string body;
        AiErrorKind kind;
        std::optional<std::string> detail;
    };
    // Well over the limit of 300, so its row shows that a plain-text body is shortened on its way
    // into the detail.
    const std::string long_text = repeat("x", 1000);
    const Case cases[] = {
        {401, R"({"error":{"message":"  Incorrect API key  "}})", AiErrorKind::Key, "Incorrect API key"},
        {403, R"({"error":"forbidden"})", AiErrorKind::Key, "forbidden"},
        {404, R"({"message":"no such model"})", AiErrorKind::Model, "no such model"},
        {429, "slow down", AiErrorKind::Quota, "slow down"},
        {500, "  <html><body>oops</body></html>", AiErrorKind::Http, std::nullopt},
        {503, "", AiErrorKind::Http, std::nullopt},
        {302, "", AiErrorKind::Http, std::nullopt},
        {400, long_text, AiErrorKind::Http, repeat("x", 300) + "\u2026"},
        // "error" is an object without "message": the whole body is the detail.
        {400, R"({"error":{"code":7}})", AiErrorKind::Http, R"({"error":{"code":7}})"},
        // Rule 2 decides on an empty "error" string and does not fall through.
        {400, R"({"error":"","message":"hidden"})", AiErrorKind::Http, R"({"error":"","message":"hidden"})"},
        // Rule 1 decides on a number at /error/message.
        {400, R"({"error":{"message":5},"message":"hidden"})", AiErrorKind::Http,
         R"({"error":{"message":5},"message":"hidden"})"},
        {418, "  teapot \n", AiErrorKind::Http, "teapot"},
    };
    for (const Case& c : cases) {
        // Names the failing row. The cut at 60 bytes keeps the 1000-character body out of the
        // trace, and substr(0, 60) is valid on the empty bodies too.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
        const AiError e = ai::error_from_status(c.status, c.body);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.detail, c.detail);
        // Only Http rows have their status compared, since for the other kinds the kind itself
        // carries the meaning.
        if (c.kind == AiErrorKind::Http) {
            EXPECT_EQ(e.status, c.status);
        }
    }
}

// The four characters take 1, 2, 3 and 4 bytes in UTF-8, so 300 of them span 300 to 1200 bytes. A
// limit counted in bytes would pass for "a" alone.
TEST(AiErrors, ShortenCutsAfter300ScalarsOnACharacterBoundary) {
    for (std::string_view ch : {"a", "\u00e9", "\u8a9e", "\U0001F600"}) {
        SCOPED_TRACE(std::string(ch));
        EXPECT_EQ(ai::shorten(repeat(ch, 299)), repeat(ch, 299));
        EXPECT_EQ(ai::shorten(repeat(ch, 300)), repeat(ch, 300));
        // The shortest input that is cut: one scalar goes and the ellipsis is added on top of the
        // 300 kept, so the result again has 301.
        const std::string cut = ai::shorten(repeat(ch, 301));
        EXPECT_EQ(cut, repeat(ch, 300) + "\u2026");
        EXPECT_TRUE(text::valid_utf8(cut));
    }
}

TEST(AiErrors, UserTexts) {
    // The current language is shared state, and the English sentences expected below depend on it,
    // so it is set before the first tr or fmt call.
    i18n::set_current_language(0);
    const std::string key = i18n::tr("ai.error.key");
    EXPECT_EQ(ai::error_from_status(401, R"({"error":{"message":"bad key"}})").fmt(), key + " (bad key)");
    EXPECT_EQ(AiError::make(AiErrorKind::Key).fmt(), key);
    EXPECT_EQ(ai::error_from_status(500, "<html>").fmt(), "The service answered with error 500.");
    EXPECT_EQ(AiError::http(400, "x").fmt(), "The service answered with error 400. (x)");
    // Network joins its detail with a colon, where Key, Http and Unreadable put it in parentheses.
    EXPECT_EQ(AiError::make(AiErrorKind::Network, "answer larger than 10 MiB").fmt(),
              "The service could not be reached: answer larger than 10 MiB");
    EXPECT_EQ(AiError::make(AiErrorKind::Unreadable, "why").fmt(), "The service's answer could not be read. (why)");
    // Kinds without a detail never get a suffix.
    EXPECT_EQ(AiError::make(AiErrorKind::Timeout, "x").fmt(), "The service did not answer in time.");
    // The debug form shows an absent detail as None and a present one as Some with its quotes
    // escaped.
    EXPECT_EQ(AiError::http(400, std::nullopt).debug_fmt(), "Http(400, None)");
    EXPECT_EQ(AiError::make(AiErrorKind::Key, "a\"b").debug_fmt(), "Key(Some(\"a\\\"b\"))");
    EXPECT_EQ(AiError::make(AiErrorKind::NoKey).debug_fmt(), "NoKey");
    // Failures that happened on this side, or after the service was reached, say so.
    const std::pair<AiErrorKind, const char*> own[] = {
        {AiErrorKind::KeyUnsendable, "The key holds characters that cannot be sent"},
        {AiErrorKind::BadAddress, "The address cannot be read"},
        {AiErrorKind::UserInfo, "The address carries a user name or password"},
        {AiErrorKind::TooLarge, "The service's answer is larger than 10 MiB."},
    };
    for (const auto& [kind, start] : own) {
        const std::string t = AiError::make(kind, "x").fmt();
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(t.rfind(start, 0), 0u) << t;
        EXPECT_EQ(t.find("(x)"), std::string::npos) << t;
    }
    EXPECT_EQ(AiError::make(AiErrorKind::TooLarge).debug_fmt(), "TooLarge");
}

// " b " and "b" merge into one entry after trimming. The empty id, the number, the bare string and
// the object without "id" are skipped rather than failing the list, and "A" sorts before "a" by
// byte value.
TEST(AiErrors, NameListsAreTrimmedSortedAndDistinct) {
    const auto v = nlohmann::json::parse(
        R"({"data":[{"id":" b "},{"id":"a"},{"id":""},{"id":5},"x",{"name":"c"},{"id":"b"},{"id":"A"}]})");
    const auto names = ai::parse_name_list(v, "data", "id");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"A", "a", "b"}));
    // "data" is an object here, not an array, so the parse fails and the "error" string becomes
    // the detail.
    const auto bad = ai::parse_name_list(nlohmann::json::parse(R"({"error":"nope","data":{}})"), "data", "id");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), AiError::make(AiErrorKind::Unreadable, "nope"));
    EXPECT_FALSE(ai::parse_name_list(nlohmann::json::array(), "models", "name"));
}

TEST(AiProviders, TableColumns) {
    i18n::set_current_language(0);
    EXPECT_EQ(ai::provider::id(AiProvider::OllamaCloud), "ollama-cloud");
    EXPECT_EQ(ai::provider::display_name(AiProvider::OllamaLocal), "Ollama Local");
    EXPECT_EQ(ai::provider::display_name(AiProvider::Glm), "GLM (Zhipu)");
    EXPECT_EQ(ai::provider::default_base_url(AiProvider::OllamaLocal), "http://localhost:11434/v1");
    // Ties the table to the Settings default, so changing one address without the other fails
    // here.
    EXPECT_EQ(ai::provider::default_base_url(AiProvider::OpenAi), Settings{}.ai_base_url);
    EXPECT_EQ(ai::provider::default_model(AiProvider::OpenRouter), "openai/gpt-4.1-mini");
    EXPECT_EQ(ai::provider::default_base_url(AiProvider::Custom), "");
    // Walks the providers by number, so one numbered above 10 is checked only after this bound is
    // raised.
    for (int p = 0; p <= 10; ++p) {
        const auto a = static_cast<AiProvider>(p);
        // Every public endpoint may carry a key: https.
        if (a != AiProvider::OllamaLocal && a != AiProvider::Custom) {
            EXPECT_TRUE(ai::provider::default_base_url(a).starts_with("https://")) << p;
        }
    }
}
