// SPDX-License-Identifier: MIT
#include "platform/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace ost {
namespace {

// One custom source with a FIFO: strictly ordered, and much cheaper than a
// source per task. g_main_context_invoke would run the task at once when
// called on the loop thread, which must never happen here.
struct QueueSource {
  GSource source;
  std::mutex* mutex;
  std::deque<std::function<void()>>* tasks;
};

gboolean Prepare(GSource* source, gint* timeout) {
  auto* q = reinterpret_cast<QueueSource*>(source);
  *timeout = -1;
  std::lock_guard lock(*q->mutex);
  return !q->tasks->empty();
}

gboolean Check(GSource* source) {
  auto* q = reinterpret_cast<QueueSource*>(source);
  std::lock_guard lock(*q->mutex);
  return !q->tasks->empty();
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* q = reinterpret_cast<QueueSource*>(source);
  // Run only the tasks present now; tasks they queue wait for the next
  // iteration, so nothing runs inside its caller.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(*q->mutex);
    batch.swap(*q->tasks);
  }
  while (!batch.empty()) {
    auto task = std::move(batch.front());
    batch.pop_front();
    try {
      task();
    } catch (...) {
      // No exception crosses into GLib.
    }
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

QueueSource* TheQueue() {
  static QueueSource* queue = [] {
    auto* q = reinterpret_cast<QueueSource*>(g_source_new(&kFuncs, sizeof(QueueSource)));
    q->mutex = new std::mutex;
    q->tasks = new std::deque<std::function<void()>>;
    g_source_set_priority(&q->source, G_PRIORITY_DEFAULT);
    g_source_attach(&q->source, nullptr);
    return q;
  }();
  return queue;
}

// A timer callback; no exception crosses into GLib.
template <gboolean kResult>
gboolean RunTimerTask(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
  }
  return kResult;
}

void DeleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainQueueAsync(std::function<void()> task) {
  QueueSource* q = TheQueue();
  {
    std::lock_guard lock(*q->mutex);
    q->tasks->push_back(std::move(task));
  }
  g_main_context_wakeup(nullptr);
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Timer Timer::After(std::chrono::milliseconds delay, std::function<void()> task) {
  // A one-shot source removes itself after it fired; cancel() then finds
  // no source by that id (GLib does not reuse ids) and does nothing.
  auto* holder = new std::function<void()>(std::move(task));
  unsigned id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), RunTimerTask<G_SOURCE_REMOVE>, holder, DeleteTask);
  return Timer(id);
}

Timer Timer::Every(std::chrono::milliseconds interval, std::function<void()> task) {
  auto* holder = new std::function<void()>(std::move(task));
  unsigned id =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()), RunTimerTask<G_SOURCE_CONTINUE>, holder, DeleteTask);
  return Timer(id);
}

void Timer::cancel() {
  if (id_ != 0) {
    GSource* source = g_main_context_find_source_by_id(nullptr, id_);
    if (source && !g_source_is_destroyed(source)) g_source_destroy(source);
    id_ = 0;
  }
}

}  // namespace ost
