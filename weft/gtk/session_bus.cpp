/*
 * Runs work against the session bus on the default main context, connecting only when needed.
 * with_session_bus hands a heap-held task to run_task, which runs it at once if a live connection
 * exists and no task is queued; otherwise it queues the task and starts one asynchronous
 * g_bus_get. on_connected then runs the queue in order, giving each task the connection, or
 * nullptr on failure. A closed connection is dropped, so the next task connects again.
 */
#include "session_bus.h"

#include <deque>
#include <memory>

namespace weft::detail {

namespace {

using Task = std::function<void(GDBusConnection*)>;

// Default main context only.
struct SessionBus {
  GDBusConnection* connection = nullptr;  // held for the life of the process
  // True while one g_bus_get is pending, so later tasks queue behind it instead of starting
  // another.
  bool connecting = false;
  std::deque<Task> waiting;  // for the connection, in order
};

SessionBus& session_bus() {
  static auto* bus = new SessionBus;  // never destroyed: detached threads may post to it at exit
  return *bus;
}

void on_connected(GObject*, GAsyncResult* result, gpointer) {
  SessionBus& bus = session_bus();
  GError* error = nullptr;
  bus.connection = g_bus_get_finish(result, &error);
  g_clear_error(&error);
  if (bus.connection) outlive_session_bus(bus.connection);
  bus.connecting = false;
  // The queue is swapped out before running, so a task that asks for the bus again sees an empty
  // queue, not the list being walked.
  std::deque<Task> waiting;
  waiting.swap(bus.waiting);
  for (Task& task : waiting) task(bus.connection);
}

gboolean run_task(gpointer data) {
  Task& task = *static_cast<Task*>(data);
  SessionBus& bus = session_bus();
  if (bus.connection && g_dbus_connection_is_closed(bus.connection)) g_clear_object(&bus.connection);
  if (bus.connection && bus.waiting.empty()) {
    task(bus.connection);
    return G_SOURCE_REMOVE;
  }
  bus.waiting.push_back(std::move(task));
  if (!bus.connecting) {
    bus.connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_connected, nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void outlive_session_bus(GDBusConnection* bus) { g_dbus_connection_set_exit_on_close(bus, FALSE); }

void with_session_bus(Task task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)),
                             [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace weft::detail
