// Native message dialogs (GtkMessageDialog), and the windows' native handles
// that such dialogs take as their parent.
#include "app_state.h"
#include "weft/services.h"

namespace weft {

namespace {

// The answer's way from the main thread to the thread that waits for it.
using AnswerChannel = Channel<bool>;

// What the dialog's "response" handler holds: the sending side, dropped with
// the dialog, so a dialog destroyed unanswered releases the waiting thread.
struct PendingAnswer {
  std::optional<AnswerChannel::Sender> sender;
};

// A parent handed over from another thread may have been closed since.
bool is_open_window(GtkWindow* window) {
  GListModel* toplevels = gtk_window_get_toplevels();
  const guint count = g_list_model_get_n_items(toplevels);
  bool found = false;
  for (guint i = 0; i < count && !found; ++i) {
    auto* candidate = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    found = candidate == window;
    g_object_unref(candidate);
  }
  return found;
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  if (pending->sender) pending->sender->send(response == GTK_RESPONSE_ACCEPT);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// Main thread only.
void create_dialog(const MessageDialog& request, std::optional<AnswerChannel::Sender> sender) {
  GtkWindow* parent = request.parent ? reinterpret_cast<GtkWindow*>(*request.parent) : nullptr;
  if (parent && !is_open_window(parent)) parent = nullptr;

  const GtkMessageType type = request.kind == MessageKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags{}, type,
                                             GTK_BUTTONS_NONE, "%s", request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());

  // The first button is the default one, placed last as GTK lays out the affirmative choice.
  if (const auto* two = std::get_if<TwoButtons>(&request.buttons)) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), two->second.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), two->first.c_str(), GTK_RESPONSE_ACCEPT);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_add_css_class(first, "suggested-action");
  // Return must press the default button, not whichever button would get the focus first.
  gtk_window_set_focus(GTK_WINDOW(dialog), first);

  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PendingAnswer{std::move(sender)},
                        [](gpointer data, GClosure*) { delete static_cast<PendingAnswer*>(data); },
                        GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

Result<void> DialogService::setup(const App& app, const Json&) {
  app_ = app.state();
  return success();
}

Result<void> show_message_dialog(DialogService& service, MessageDialog dialog) {
  const auto state = service.app().lock();
  if (!state) return Error{"the dialog service is not set up"};

  std::function<void(bool)> on_answer = std::move(dialog.on_answer);
  std::shared_ptr<AnswerChannel> answer;
  std::optional<AnswerChannel::Sender> sender;
  if (on_answer) {
    answer = std::make_shared<AnswerChannel>();
    sender.emplace(answer->sender());
  }
  // The posted task holds the only sender: a task that never runs releases the waiting thread.
  auto posted = post_to_event_loop(detail::app_of(state), [dialog = std::move(dialog), sender = std::move(sender)] {
    create_dialog(dialog, sender);
  });
  if (!posted) return posted.error();
  if (on_answer) {
    spawn_detached([answer, on_answer] {
      on_answer(answer->receive_until(std::chrono::steady_clock::time_point::max()).value_or(false));
    }, "dialog-answer");
  }
  return success();
}

Result<NativeWindow> native_window_handle(const Window& window) {
  const auto& handle = window.handle();
  const auto state = handle->app.lock();
  if (!state || !handle->alive) return Error{"the window is closed"};
  auto read = [handle]() -> Result<NativeWindow> {
    if (!handle->alive) return Error{"the window is closed"};
    return reinterpret_cast<NativeWindow>(handle->window);
  };
  if (on_main_thread()) return read();

  Channel<Result<NativeWindow>> answer;
  auto posted = post_to_event_loop(detail::app_of(state), [read, sender = answer.sender()] { sender.send(read()); });
  if (!posted) return posted.error();
  auto received = answer.receive_until(std::chrono::steady_clock::time_point::max());
  if (!received) return Error{"the event loop dropped the request"};
  return std::move(*received);
}

}  // namespace weft
