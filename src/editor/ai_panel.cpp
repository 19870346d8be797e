// The AI panel's records filled by the Editor, the history of a new request
// and the capture's rename on disk.
//
// [SECTION] Requests and answers
// [SECTION] Files

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ai/tasks.h"
#include "core/text.h"
#include "editor/editor.h"
#include "i18n/i18n.h"
#include "output/output.h"

// [SECTION] Requests and answers ---------------------------------------------------

std::uint64_t Editor::start_ai_request(AiTask task) {
    // The answer and a stop later find the entry by this id, not by its place in the list.
    const std::uint64_t id = ++last_ai_id;
    ai_request = id;
    // A fresh stop object, so that a stop asked of an earlier request does not reach this one.
    ai_stop = ai::RequestStop();
    std::size_t language = i18n::current_language();
    // An index above 28 falls back to 0 before prompt() is asked with it; 28 itself still counts
    // as a language.
    if (language > 28) language = 0;
    if (!ai_panel) ai_panel.emplace();
    AiEntry entry;
    entry.task = task;
    entry.id = id;
    // Kept so that receive_ai_answer can tell whether the picture changed while a Redact request
    // ran.
    entry.image = image;
    if (task == AiTask::Ask) {
        // Held in a string of its own, because the question field is cleared next while the title
        // and prompt still need the words.
        const std::string question(text::trim(ai_panel->question));
        ai_panel->question.clear();
        entry.title = question;
        entry.prompt = question + "\n\n" + ai::tasks::prompt(AiTask::Ask, language);
    } else {
        entry.title = i18n::tr(ai::tasks::label_key(task));
        entry.prompt = ai::tasks::prompt(task, language);
    }
    // The entry goes in with the default state Running, which receive_ai_answer and
    // stop_ai_request look for. It is moved from here, so nothing below may read it.
    ai_panel->entries.push_back(std::move(entry));
    ai_panel->scroll_to = id;
    return id;
}

void Editor::receive_ai_answer(std::uint64_t id, bool failed, const std::string& text) {
    // A late answer to an older request must not clear the id of the one now in flight.
    if (ai_request == id) ai_request.reset();
    if (!ai_panel) return;
    AiEntry* entry = nullptr;
    // An entry already stopped, failed or answered is passed over, so a late or second answer
    // changes nothing.
    for (AiEntry& e : ai_panel->entries)
        if (e.id == id && e.state == AiEntryState::Running) entry = &e;
    if (!entry) return;
    if (failed) {
        entry->state = AiEntryState::Failed;
        entry->text = text;
    } else if (entry->task == AiTask::SuggestName) {
        entry->state = AiEntryState::Answer;
        entry->text = ai::tasks::clean_name(text);
        // A name cleaned to nothing leaves the earlier suggestion in the field, though the entry
        // still counts as answered.
        if (!entry->text.empty()) ai_panel->suggested_name = entry->text;
    } else if (entry->task == AiTask::Redact) {
        // The boxes of the answer are fractions of the picture that was sent; on another picture
        // they would cover the wrong places, so the answer fails instead.
        if (entry->image != image) {
            entry->state = AiEntryState::Failed;
            entry->text = i18n::tr("editor.ai.redact_stale");
        } else {
            // The entry shows the text of the outcome, not the service's raw answer, whether it
            // worked or not.
            RedactionOutcome r = apply_redaction(text);
            entry->state = r.ok ? AiEntryState::Answer : AiEntryState::Failed;
            entry->text = std::move(r.text);
        }
    } else {
        entry->state = AiEntryState::Answer;
        entry->text = text;
    }
    ai_panel->scroll_to = id;
}

void Editor::set_ai_question(std::string text) {
    if (!ai_panel) ai_panel.emplace();
    ai_panel->question = std::move(text);
}

void Editor::stop_ai_request() {
    // Copied before the reset, since the loop below still has to match it.
    const auto id = ai_request;
    ai_request.reset();
    if (!id) return;
    ai_stop.stop();  // the exchange is closed; the answer, if one still comes, is dropped
    if (!ai_panel) return;
    // Leaving Running is what makes receive_ai_answer drop an answer that still comes.
    for (AiEntry& e : ai_panel->entries)
        if (e.id == *id && e.state == AiEntryState::Running) e.state = AiEntryState::Stopped;
}

void Editor::close_ai_panel() {
    // The stop comes first, while the request's id is still set; after the reset a late answer
    // finds no panel and returns.
    stop_ai_request();
    ai_panel.reset();
}

namespace editor {

std::vector<AiTurn> ai_history(const AiPanel& panel) {
    std::vector<AiTurn> turns;
    if (panel.entries.empty()) return turns;
    // The last entry is the request being sent, which start_ai_request has already added; with
    // three entries, only indexes 0 and 1 are looked at.
    for (std::size_t i = 0; i + 1 < panel.entries.size(); ++i) {
        const AiEntry& e = panel.entries[i];
        // A Failed entry holds an error message and a Redact entry the text of its outcome, so
        // neither is something the service said.
        if (e.state != AiEntryState::Answer || e.task == AiTask::Redact || text::trim(e.text).empty()) continue;
        turns.push_back(AiTurn{e.prompt, AiRole::User});
        turns.push_back(AiTurn{e.text, AiRole::Assistant});
    }
    return turns;
}

std::string_view answer_extension(AiTask task) {
    // The extensions carry no dot, and the views point at literals, so they outlive the call.
    switch (task) {
        case AiTask::TableCsv: return "csv";
        case AiTask::BugReport: return "md";
        default: return "txt";
    }
}

// [SECTION] Files -------------------------------------------------------------------

namespace {

// Takes `to` only when nothing is there. EINVAL: the file system refuses
// the flag (then link and unlink, which refuse a taken name as well).
int rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The check and the rename are one step in the kernel, so a file that appears in between
    // cannot be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Other errors go back at once. EEXIST among them tells rename_no_replace to look for another
    // name.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is taken back, so the file stays where it was.
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the unlink below may overwrite errno.
        const int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

}  // namespace

Result<std::filesystem::path, std::string> rename_no_replace(const std::filesystem::path& from,
                                                             const std::filesystem::path& to, bool same_file) {
    // Where letter case is ignored, "Shot.png" is already taken by "shot.png" itself, and the
    // exclusive rename would refuse it; a plain rename changes just the case.
    if (same_file) {
        if (::rename(from.c_str(), to.c_str()) != 0) return std::string(std::strerror(errno));
        return to;
    }
    const std::size_t limit = output::name_limit(to.parent_path());
    // A name taken between the look and the rename moves on to the next one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The search starts again from `to`, so a number is not added to a name already numbered.
        const auto free_name = output::unique_path(to, limit);
        if (!free_name) return free_name.error().detail;
        const std::filesystem::path& target = *free_name;
        const int e = rename_exclusive(from, target);
        if (e == 0) return target;
        // Only a taken name is worth another attempt; a full disk or a missing right would fail
        // the same way again.
        if (e != EEXIST) return std::string(std::strerror(e));
    }
    return std::string(std::strerror(EEXIST));
}

std::filesystem::path renamed_path(const std::filesystem::path& old_path, std::string_view cleaned) {
    std::string name = output::sanitize_file_name(cleaned);
    while (!name.empty() && name.back() == '.') name.pop_back();
    // Trimmed after the dots are gone, as they may uncover a blank: "shot ." becomes "shot " and
    // then "shot".
    name = std::string(text::trim(name));
    if (name.empty()) name = "capture";
    const std::string old_name = old_path.filename().string();
    const std::size_t dot = old_name.rfind('.');
    // The extension runs from the last dot, so "a.tar.gz" gives ".gz". A dot in first place starts
    // a hidden name, not an extension, and adds nothing.
    if (dot != std::string::npos && dot > 0) name += old_name.substr(dot);
    return old_path.parent_path() / name;
}

bool rename_capture(Editor& ed, std::optional<std::filesystem::path>& last_saved, std::string_view name) {
    if (ed.saves_pending > 0) {
        ed.show_notice(i18n::tr("editor.ai.rename_busy"));
        return false;
    }
    const std::string cleaned = output::clean_window_title(ai::tasks::clean_name(name));
    if (cleaned.empty()) {
        ed.show_notice(i18n::tr("editor.ai.empty"));
        return false;
    }
    // Without a file only the title changes, and false tells the caller that no file was renamed.
    if (!ed.saved_path) {
        ed.title = cleaned;
        ed.show_notice(i18n::tr_screen("editor.ai.title_set", {cleaned}));
        return false;
    }
    const std::filesystem::path old_path = *ed.saved_path;
    std::filesystem::path new_path = renamed_path(old_path, cleaned);
    if (new_path != old_path) {
        std::error_code ec;
        // An error, as when nothing has the new name yet, counts as a different file, which leads
        // to the rename that never replaces.
        const bool same_file = std::filesystem::equivalent(old_path, new_path, ec) && !ec;
        auto moved = rename_no_replace(old_path, new_path, same_file);
        // Nothing in the editor has changed yet, so after a failure the title and saved path still
        // match the disk.
        if (!moved) {
            ed.show_notice(i18n::tr_screen("editor.ai.rename_failed", {moved.error()}), NoticeKind::Failure);
            return false;
        }
        // The file may have received a numbered name, so the fields below take the path it really
        // has; the title stays without the number.
        new_path = std::move(moved.value());
    }
    // Followed only when it named this very file; the path of another capture is left alone.
    if (last_saved == old_path) last_saved = new_path;
    ed.title = cleaned;
    ed.saved_path = new_path;
    ed.show_notice(i18n::tr_screen("editor.ai.renamed", {new_path.string()}));
    return true;
}

}  // namespace editor
