// Pure steps of a request: the picture check, the addresses, the 400 retry
// rule and the reading of answers.

#include <gtest/gtest.h>

#include "ai/client_detail.h"

using ai::TokenField;
using ai::detail::Budget;
using nlohmann::json;

// Calls the request helpers of ai::detail with literal inputs and compares what they return, so no
// case needs a server or an account. Where a test has a table, one loop walks its rows and prints
// the input on a mismatch, which is how a failing row names itself. The tests share no state and
// can run in any order. To cover a new model, error text or answer shape, add a row to the
// matching table.
TEST(AiWire, ModelsThatRefusePictures) {
    struct Case {
        const char* model;
        bool refuses;
    };
    // " DeepSeek-Reasoner " asks for trimming and for ignoring case, and "deepseek/deepseek-chat"
    // for dropping the part before the slash. "my-gpt-3.5" is accepted because the name has to
    // begin with the refused family, not merely contain it.
    const Case cases[] = {
        {"deepseek-chat", true},  {" DeepSeek-Reasoner ", true}, {"deepseek-vl2", false},
        {"deepseek/deepseek-chat", true}, {"x/deepseek-coder:7b-vl", true},  // "-vl" after ":" is cut off
        {"gpt-3.5-turbo", true},  {"openai/GPT-3.5-turbo", true}, {"gpt-4.1-mini", false},
        {"qwen3-vl:235b", false}, {"openai/gpt-4.1-mini", false}, {"my-gpt-3.5", false},
        {"deepseek-chat:vl", true}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ai::detail::refuses_pictures(c.model), c.refuses) << c.model;
}

TEST(AiWire, EndpointsBehindTheNormalisedAddress) {
    using ai::detail::endpoint_url, ai::detail::normalise_address;
    // The flag picks the path: true ends in messages, false in chat/completions. The "/v1" already
    // in the address must not be doubled into "/v1/v1".
    EXPECT_EQ(endpoint_url(normalise_address(" http://h/v1// "), true), "http://h/v1/messages");
    // Without "/v1" in the input, the result has it all the same.
    EXPECT_EQ(endpoint_url(normalise_address("http://h/"), true), "http://h/v1/messages");
    EXPECT_EQ(endpoint_url(normalise_address("http://h/v1//"), false), "http://h/v1/chat/completions");
    EXPECT_EQ(normalise_address(" / "), "");
}

TEST(AiWire, RetryRuleAfter400) {
    struct Case {
        const char* body;
        Budget first;
        std::optional<Budget> retry;
    };
    const Budget mt{TokenField::MaxTokens, 8192}, mct{TokenField::MaxCompletionTokens, 8192};
    // A retry either switches the field and keeps the amount (8192 stays 8192) or keeps the field
    // and lowers the amount to 4096. With 4097 there is still room to lower, while 4096 and 100
    // give no retry, so the rule neither repeats a request nor raises its budget.
    const Case cases[] = {
        {"Unsupported parameter: 'max_tokens'", mt, Budget{TokenField::MaxCompletionTokens, 8192}},
        {"max_tokens is NOT SUPPORTED here", mt, Budget{TokenField::MaxCompletionTokens, 8192}},
        {"unrecognized field max_completion_tokens", mct, Budget{TokenField::MaxTokens, 8192}},
        {"use max_completion_tokens instead", mt, Budget{TokenField::MaxCompletionTokens, 8192}},
        {"max_tokens not permitted", mct, Budget{TokenField::MaxTokens, 8192}},
        // Naming the other field with "unknown" is no reason to switch to it.
        {"max_completion_tokens: unknown", mt, std::nullopt},
        {"max_tokens: maximum is 4096", mt, Budget{TokenField::MaxTokens, 4096}},
        {"max_tokens too large", Budget{TokenField::MaxTokens, 4097}, Budget{TokenField::MaxTokens, 4096}},
        {"max_tokens too large", Budget{TokenField::MaxTokens, 4096}, std::nullopt},
        {"max_completion_tokens exceeds the limit", mct, Budget{TokenField::MaxCompletionTokens, 4096}},
        {"max_completion_tokens exceeds the limit", Budget{TokenField::MaxCompletionTokens, 100}, std::nullopt},
        {"bad request", mt, std::nullopt},
        {"unsupported image", mt, std::nullopt},
        {"", mct, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ai::detail::retry_after_400(c.body, c.first), c.retry) << c.body;
}

TEST(AiWire, AnswerTextOfBothFormats) {
    struct Case {
        const char* body;
        bool anthropic;
        // Empty means the body holds no answer, while "" is an answer without text.
        std::optional<std::string> answer;
    };
    // In the long list, "r" and "t" are dropped as thoughts, "a" without a type and "b" of an
    // unknown type are joined, and the text 5 is skipped because it is not a string: "ab".
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"hi"}}]})", false, "hi"},
        {R"({"choices":[{"message":{"content":[{"type":"reasoning","text":"r"},{"text":"a"},{"type":"x","text":"b"},{"type":"thinking","text":"t"},{"type":"text","text":5}]}}]})",
         false, "ab"},
        {R"({"choices":[{"message":{"content":[{"type":"reasoning","text":"r"}]}}]})", false, ""},
        {R"({"choices":[{"message":{"content":[]}}]})", false, ""},
        {R"({"choices":[{"message":{"content":3}}]})", false, std::nullopt},
        {R"({"choices":[{"message":{"content":null}}]})", false, std::nullopt},
        {R"({"choices":[]})", false, std::nullopt},
        {R"({"id":"x"})", false, std::nullopt},
        {R"([1])", false, std::nullopt},
        {R"({"content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"a"},{"type":"text","text":"b"}]})", true, "ab"},
        {R"({"content":[{"type":"thinking","thinking":"t"}]})", true, std::nullopt},
        {R"({"content":[{"type":"text","text":""}]})", true, ""},
        {R"({"content":[]})", true, std::nullopt},
        {R"({"content":"text"})", true, std::nullopt},
    };
    // json::parse throws on malformed text, so a new row has to be valid JSON.
    for (const Case& c : cases)
        EXPECT_EQ(ai::detail::answer_text(json::parse(c.body), c.anthropic), c.answer) << c.body;
}

TEST(AiWire, LeadingThinkingIsRemoved) {
    using ai::detail::strip_thinking;
    EXPECT_EQ(strip_thinking("  <think>plan</think>\n\nHello "), "Hello ");
    EXPECT_EQ(strip_thinking("  Hello  "), "  Hello  ");
    // The ideographic space counts as leading blank, and the second block stays because it no
    // longer leads.
    EXPECT_EQ(strip_thinking("\u3000<think>a</think>b<think>c</think>"), "b<think>c</think>");
    EXPECT_EQ(strip_thinking("a <think>b</think>"), "a <think>b</think>");
    // An unclosed block gives no value, which a caller can tell from an empty answer.
    EXPECT_EQ(strip_thinking("<think>never ends"), std::nullopt);
}

TEST(AiWire, EchoedKeysAreMasked) {
    std::string t = "bad key sk-12345678, again sk-12345678!";
    ai::detail::mask_key(t, std::string("sk-12345678"));
    EXPECT_EQ(t, "bad key \u2022\u2022\u2022, again \u2022\u2022\u2022!");
    // A three-letter key could be part of ordinary words, so the text is left as it is.
    std::string short_key = "key abc in text";
    ai::detail::mask_key(short_key, std::string("abc"));
    EXPECT_EQ(short_key, "key abc in text");
}
