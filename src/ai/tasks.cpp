// Prompts and answer clean-up of the AI tasks.

#include "ai/tasks.h"

#include <array>
#include <vector>

#include "core/text.h"
#include "output/output.h"
#include "i18n/i18n.h"

namespace ai::tasks {
namespace {

// One task's fixed data. The label is a message key, not text to show, and the budget travels
// through run_ai_task into the request's max_tokens.
struct Row {
    std::string_view label;
    std::uint32_t budget;
};
// row() indexes this table with the task's numeric value, so the rows must stand in the order of
// the enumerators. A row put elsewhere gives tasks each other's label and budget, with no error
// from the compiler.
constexpr std::array<Row, 9> kRows{{
    {"editor.cmd.extract_text", 8192},
    {"editor.cmd.explain_error", 4096},
    {"editor.cmd.ask", 4096},
    {"editor.cmd.translate", 8192},
    {"editor.cmd.table_csv", 8192},
    {"editor.cmd.bug_report", 4096},
    {"editor.cmd.redact", 4096},
    {"editor.cmd.suggest_name", 4096},
    {"editor.cmd.describe", 4096},
}};

// A value beyond the table reads the last row instead of memory past the array.
const Row& row(AiTask t) {
    const auto i = static_cast<std::size_t>(t);
    return kRows[i < kRows.size() ? i : kRows.size() - 1];
}

// ---- lines and fences

// The answer's lines: split at LF, a CR before the LF removed.
std::vector<std::string_view> lines_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = s.find('\n', start);
        std::string_view line = s.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // A CR at the very end of the text, with no LF after it, stays part of its line.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

// The tag of a fence line ("```csv" → "csv"), or none for any other line.
std::optional<std::string_view> fence_tag(std::string_view line) {
    std::string_view t = text::trim(line);
    // An empty tag and no tag are different results: a bare fence returns an empty view, an
    // ordinary line returns nullopt. Callers must test for the tag before they look at its text.
    if (!t.starts_with("```")) return std::nullopt;
    while (!t.empty() && t[0] == '`') t.remove_prefix(1);
    return text::trim(t);
}

// The tag is lowered before comparing, so the names passed in must be lower case themselves.
bool tag_is(std::optional<std::string_view> tag, std::initializer_list<std::string_view> names) {
    if (!tag) return false;
    const std::string lower = text::ascii_lower(*tag);
    for (std::string_view n : names)
        if (lower == n) return true;
    return false;
}

// Lines [from, to) with LF between them and none at the end; an empty range gives an empty string.
std::string join(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

// Takes off line feeds alone, so spaces that indent the first line survive, which text::trim would
// not promise.
std::string_view strip_line_feeds(std::string_view s) {
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

// Collects the contents of the bare and csv fenced blocks and drops the prose around them. Without
// such a block the whole answer, trimmed, is the table. A fence inside an open block closes it
// only when bare; one with a tag counts as content.
std::string table_csv(std::string_view answer) {
    const auto lines = lines_of(answer);
    // Inside a block every line up to the bare closing fence is content, so
    // a block is a range of lines, copied once into the result.
    std::string out;
    // The result fits: the two line feeds put between blocks take less room than the closing and
    // opening fences they replace.
    out.reserve(answer.size());
    // Kept apart from out being empty: a block with nothing in it still counts as found, so the
    // fences themselves are not returned as the table.
    bool any = false;
    auto emit = [&](std::size_t from, std::size_t to) {
        if (any) out += "\n\n";
        any = true;
        // Both trims below stop here, so they cannot eat the separator or the blocks written
        // before this one.
        const std::size_t start = out.size();
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) out += '\n';
            out.append(lines[i]);
        }
        while (out.size() > start && out.back() == '\n') out.pop_back();
        std::size_t lead = start;
        while (lead < out.size() && out[lead] == '\n') ++lead;
        out.erase(start, lead - start);
    };
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t open = kNone;  // first line of the current block
    // True inside a block of some other tag, such as json. Without it that block's bare closing
    // fence would be taken for the opening of a new table, and the prose after it for rows.
    bool skipping = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto tag = fence_tag(lines[i]);
        if (!tag) continue;
        if (skipping) {
            if (tag->empty()) skipping = false;
        } else if (open == kNone) {
            if (tag->empty() || tag_is(tag, {"csv"})) open = i + 1;
            else skipping = true;
        } else if (tag->empty()) {
            emit(open, i);
            open = kNone;
        }
    }
    // An answer that ends before its closing fence, for instance cut at the token budget, still
    // gives the rows it has.
    if (open != kNone) emit(open, lines.size());
    if (!any) return std::string(text::trim(answer));
    return out;
}

// Unwraps a report that came inside a markdown fence. A bare fence is not accepted as the opening,
// since it may belong to a log or code sample in the report; such an answer is returned whole,
// trimmed.
std::string bug_report(std::string_view answer) {
    const auto lines = lines_of(answer);
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < lines.size() && !open; ++i)
        if (tag_is(fence_tag(lines[i]), {"md", "markdown"})) open = i;
    if (!open) return std::string(text::trim(answer));
    std::size_t end = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        const auto tag = fence_tag(lines[i]);
        if (tag && tag->empty()) {
            // When the last bare fence stands before the opening, the block was never closed and
            // the report runs to the last line.
            if (i > *open) end = i;
            break;
        }
    }
    return std::string(strip_line_feeds(join(lines, *open + 1, end)));
}

// ---- names

bool is_quote_like(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U'*': case U'_': case U'`': case U'\u00AB': case U'\u00BB':
        case U'\u2018': case U'\u2019': case U'\u201C': case U'\u201D': case U'\u201E': return true;
        default: return false;
    }
}

// `s` without leading and trailing scalars for which `drop` holds.
template <typename Pred>
std::string_view trim_if(std::string_view s, Pred drop) {
    while (!s.empty()) {
        const text::Decoded d = text::decode(s);
        if (!drop(d.value)) break;
        s.remove_prefix(d.length);
    }
    while (!s.empty()) {
        // Step back to the start of the last scalar (at most 4 bytes).
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        text::Decoded d = text::decode(s.substr(start));
        // The scalar found must end exactly where s ends. If it does not, as with "a" followed by
        // a stray 0x80, the last byte alone is judged as U+FFFD, so a valid character before it is
        // not removed along with it.
        if (start + d.length != s.size()) d = {0xFFFD, 1}, start = s.size() - 1;
        if (!drop(d.value)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Control characters and the characters Windows forbids in file names, the path separators among
// them. clean_name turns them into spaces instead of deleting them, so "a/b" becomes "a b" and not
// "ab".
bool is_name_breaker(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\\' || c == U'/' || c == U':' || c == U'*' ||
           c == U'?' || c == U'"' || c == U'<' || c == U'>' || c == U'|';
}

// Marks and embeddings that reorder the text around them: "invoice" U+202E
// "gnp.exe" shows as an image name.
bool is_bidi_control(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `s` as valid UTF-8 without bidirectional controls.
std::string without_bidi_controls(std::string_view s) {
    // Repaired first, so the loop walks whole scalars and copies each one by its decoded length.
    const std::string valid = text::to_valid_utf8(s);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const text::Decoded d = text::decode(std::string_view(valid).substr(i));
        if (!is_bidi_control(d.value)) out.append(valid, i, d.length);
        i += d.length;
    }
    return out;
}

}  // namespace

std::string_view label_key(AiTask task) { return row(task).label; }
std::uint32_t budget(AiTask task) { return row(task).budget; }

// The instructions are in English for every language; the parameter only chooses the language that
// the answer, or its "nothing found" sentence, is asked in.
std::string prompt(AiTask task, std::size_t language) {
    // An index out of range falls back to entry 0, which Translate below treats as English.
    const i18n::Language& lang = i18n::LANGUAGES[language < i18n::LANGUAGE_COUNT ? language : 0];
    const std::string en(lang.english_name);
    // There is no default case, so a compiler that checks enum switches can point out a task
    // without a prompt.
    switch (task) {
        case AiTask::ExtractText:
            // The transcription keeps the image's language, so the interface language matters only
            // for the sentence about missing text. It is named here by its native name and code,
            // unlike in the other prompts.
            return "Transcribe all the text visible in this image exactly as written, in its original language. Do "
                   "not translate, summarise, correct or comment on it. Keep the line breaks and the reading order. "
                   "Reply with the text only, with no introduction and no formatting of your own. If the image holds "
                   "no text, say so in one short sentence in " +
                   std::string(lang.native_name) + " (" + std::string(lang.code) + ").";
        case AiTask::ExplainError:
            return "This image is a screenshot. Read the error it shows: the error message, the stack trace or the "
                   "dialog box. In a few words, say what the error means, its most probable cause and how to fix it. "
                   "If no error is visible, say so in one short sentence. Answer in " + en + ".";
        case AiTask::Ask: return "Answer about the screenshot, briefly and precisely. Answer in " + en + ".";
        case AiTask::Translate: {
            // Translating into the language the text already has would be pointless, so the
            // direction turns to English, except when the target is English itself. The range test
            // is repeated because an index such as 40 also means English here, though it is not 0.
            const std::string already = language < i18n::LANGUAGE_COUNT && language != 0
                                            ? "If the text is already in " + en + ", translate it into English instead."
                                            : "If the text is already in English, reply with it as written.";
            return "Translate all the text visible in this image into " + en + ". " + already +
                   " Keep the layout: the line breaks, the lists, the paragraphs and the reading order. Reply with the "
                   "translation only, with no introduction and no comment. If the image holds no text, say so in one "
                   "short sentence in " + en + ".";
        }
        case AiTask::TableCsv:
            // The empty line between tables matches what table_csv writes between blocks. The ban
            // on code blocks is only a request to the model, so table_csv unwraps them all the
            // same.
            return "Convert every table visible in this image into CSV (RFC 4180): a comma between fields, a field "
                   "that holds a comma, a double quote or a line break enclosed in double quotes, a double quote "
                   "inside a field written twice, and the header row first when the table has one. Separate two "
                   "tables with one empty line. Reply with the CSV only, with no comment and no code block. If the "
                   "image holds no table, say so in one short sentence in " + en + ".";
        case AiTask::BugReport:
            return "This image is a screenshot. Write a bug report in Markdown about the problem it shows, with these "
                   "parts: a title as a level-1 heading, a summary, the probable steps to reproduce as a numbered "
                   "list, the expected result, the observed result, and the technical details visible in the image "
                   "(error message, version, URL, file names, codes). Write it in " + en +
                   ", keeping the messages, names and codes as written in the image. Reply with the report only, "
                   "with no introduction and no code block around it.";
        case AiTask::Redact:
            // The raw string literals spare escaping the quotes of the JSON sample.
            // postprocess_answer does not unwrap or trim this task's reply.
            return "This image is a screenshot. Find every area that shows sensitive data: e-mail addresses, phone "
                   "numbers, postal addresses, payment card numbers, IBANs and bank account numbers, tokens, API "
                   "keys, passwords and secrets, user names or logins shown in clear, faces, licence plates, and QR "
                   "codes or barcodes that give access to something. Reply ONLY with JSON, with no comment and no "
                   "code block, in this form: "
                   R"({"regions":[{"x":0.12,"y":0.30,"w":0.20,"h":0.04,"kind":"email"}]})"
                   ". x, y, w and h are fractions between 0 and 1 of the image's width and height, x and y being "
                   "the top left corner of the area, the origin at the top left of the image; kind is one short "
                   "English word for what the area holds. One region per item, tight around it. If nothing is "
                   "sensitive, reply "
                   R"({"regions":[]})"
                   ".";
        case AiTask::SuggestName:
            return "This image is a screenshot. Suggest a short title for it, 3 to 8 words in " + en +
                   ", that says what it shows and can serve as a file name. Reply with the title only, on one line, "
                   "with no quotes, no file extension, no final punctuation and no comment.";
        case AiTask::Describe:
            return "Write an alternative text for this image, for accessibility and documentation: 1 to 3 sentences "
                   "in " + en + " that say what it shows and what matters in it. Reply with the text only, with no "
                   "introduction, no quotes and no formatting.";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::string postprocess_answer(AiTask task, std::string_view raw) {
    // Filled only for invalid input, and it owns the bytes that answer then views, so it has to
    // live until the return. Each bad sequence leaves a U+FFFD, so an empty string here means that
    // raw was valid.
    std::string repaired;
    if (!text::valid_utf8(raw)) repaired = text::to_valid_utf8(raw);
    const std::string_view answer = repaired.empty() ? raw : std::string_view(repaired);
    switch (task) {
        case AiTask::Describe: return std::string(text::trim(answer));
        case AiTask::SuggestName: return clean_name(answer);
        case AiTask::TableCsv: return table_csv(answer);
        case AiTask::BugReport: return bug_report(answer);
        // The remaining tasks return the text as it came, surrounding white space included.
        default: return std::string(answer);
    }
}

// Picks the first useful line, peels off Markdown, quotes and a file extension, then rebuilds it
// within the limits. "## - **Login error.pdf**" loses the hashes, the list mark, the asterisks and
// the extension, in that order, and comes out as "Login error".
std::string clean_name(std::string_view raw) {
    // Line by line, so a huge answer costs only its first line.
    std::string first;
    bool found = false;
    // The bound includes raw.size(), so empty text and the empty line after a final LF both pass
    // through once and end at the break.
    for (std::size_t start = 0; start <= raw.size() && !found;) {
        const std::size_t lf = raw.find('\n', start);
        // Cleaned before the test for emptiness, so a line made only of direction marks is passed
        // over like a blank one.
        std::string line = without_bidi_controls(
            raw.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        const std::string_view t = text::trim(line);
        if (!t.empty() && !t.starts_with("```")) {
            first = std::move(line);
            found = true;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    if (!found) return {};
    std::string_view s = text::trim(first);
    while (!s.empty() && s[0] == '#') s.remove_prefix(1);
    while (std::size_t n = text::space_at_start(s)) s.remove_prefix(n);
    if (s.starts_with("- ") || s.starts_with("* ")) s.remove_prefix(2);
    auto quote_or_space = [](char32_t c) { return text::is_space(c) || is_quote_like(c); };
    // Quotes must go before the extension is looked for: in a quoted "report.pdf" the text after
    // the dot would otherwise end in a quote and match nothing.
    s = trim_if(s, quote_or_space);
    // Only a known extension is cut, and only the last one, so "a.txt.pdf" becomes "a.txt".
    if (const auto dot = s.rfind('.'); dot != std::string_view::npos) {
        const std::string ext = text::ascii_lower(text::trim(s.substr(dot + 1)));
        if (output::find_image_extension(ext) || ext == "pdf" || ext == "txt" || ext == "md") s = s.substr(0, dot);
    }
    // Breakers become spaces, white space runs one space, at most 80
    // characters and 200 bytes (a file name holds 255 bytes, and a template
    // and an extension come around it).
    constexpr std::size_t kMaxChars = 80, kMaxBytes = 200;
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    for (std::size_t i = 0; i < s.size(); i += text::decode(s.substr(i)).length) {
        const text::Decoded d = text::decode(s.substr(i));
        if (is_name_breaker(d.value) || text::is_space(d.value)) {
            // The space is only noted here and written before the next kept character. Runs thus
            // shrink to one space, and none appears at the start or for breakers at the end: "a: b
            // / c" gives "a b c".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            if (chars + 1 > kMaxChars || out.size() + 1 > kMaxBytes) break;
            out += ' ';
            ++chars;
            pending_space = false;
        }
        // Both limits are tested before a whole scalar is added, so none is cut in half. With
        // three-byte characters the bytes run out first: 66 make 198, and the next would make 201.
        if (chars + 1 > kMaxChars || out.size() + d.length > kMaxBytes) break;
        out.append(s.substr(i, d.length));
        ++chars;
    }
    // Runs after the limits, since the cut can leave a space or quote at the end. Dots now go from
    // both ends too, so the name neither starts nor ends with one, and a line of nothing but dots
    // and quotes gives an empty name.
    auto quote_space_or_dot = [](char32_t c) { return text::is_space(c) || is_quote_like(c) || c == U'.'; };
    return std::string(trim_if(out, quote_space_or_dot));
}

}  // namespace ai::tasks
