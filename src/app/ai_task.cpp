// App::run_ai_task: one AI request of the shown editor, packed on the UI
// thread and handed to its own detached thread.

#include "ai/task_job.h"
#include "ai/tasks.h"
#include "app/app.h"
#include "core/threads.h"
#include "core/text.h"

void App::run_ai_task(AiTask task) {
    Editor* ed = shown_editor();
    if (!ed || ed->ai_request) return;
    if (task == AiTask::Ask && (!ed->ai_panel || text::trim(ed->ai_panel->question).empty())) return;
    AiJob job;
    job.doc = ed->render_doc(text_fonts);
    job.request_id = ed->start_ai_request(task);
    job.history = editor::ai_history(*ed->ai_panel);
    job.prompt = ed->ai_panel->entries.back().prompt;
    job.base_url = settings.ai_base_url;
    job.model = settings.ai_model;
    job.provider = settings.ai_provider;
    job.max_tokens = ai::tasks::budget(task);
    job.transport = ai_transport;
    job.answer = app::ai_answers(shared);
    job.doc_id = ed->doc_id;
    job.keys = ai.keys;
    job.stop = ed->ai_stop;
    std::string why;
    // Detached: it answers through the event queue with the request's id; an
    // answer for a request that was stopped or an editor that is gone is dropped.
    if (core::start_detached(core::ThreadRole::Ai, [job = std::move(job)]() mutable { ai::task_worker(std::move(job)); },
                             &why))
        return;
    const std::uint64_t id = *ed->ai_request;
    ed->receive_ai_answer(id, true, AiError::make(AiErrorKind::Network, why).fmt());
}
