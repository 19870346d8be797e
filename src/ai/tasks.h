#pragma once
// The nine AI tasks as texts: labels, token budgets, the fixed English
// prompts, and the clean-up of answers. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/ai.h"

namespace ai::tasks {

std::string_view label_key(AiTask task);  // "editor.cmd.extract_text"
std::uint32_t budget(AiTask task);        // max_tokens of the task's requests
// The prompt naming the UI language `language` (0-28; larger reads as
// English). For Ask only the instruction, without the question.
std::string prompt(AiTask task, std::size_t language);
// The text that Copy and Save take from an answer. Invalid UTF-8 comes out
// as U+FFFD.
std::string postprocess_answer(AiTask task, std::string_view answer);
// One line usable as a file name (at most 80 characters and 200 bytes);
// possibly empty.
std::string clean_name(std::string_view text);

}  // namespace ai::tasks
