// What the web engine would show or do on its own when nobody answers it, and
// what a web view of this framework does instead: it behaves like a web view
// without a dialog or download handler, which shows and saves nothing.
//
// - Script dialogs (alert, confirm, prompt, the leave-page question of
//   "beforeunload"), in the top frame and in every frame: the engine would show
//   a modal dialog inside the view that blocks the page. Nothing is shown; alert
//   returns at once, confirm answers false, prompt null, and leaving is allowed.
// - Downloads (an <a download> click, an attachment, a type the view cannot
//   show): the engine would save the file into the user's download folder, or
//   the home folder. Every download is cancelled before it has a destination.
// - File choosers (<input type="file">): the engine would open a file dialog.
//   The request is answered as if the user cancelled it; the input fires
//   "cancel" and stays empty.
// - Printing (window.print()): the engine would open the print dialog, and the
//   page would wait for it. Nothing is printed; print() returns at once.
// - HTTP authentication challenges: the engine would show a sign-in form over
//   the page. The request goes on without credentials, so the page shows the
//   server's own answer to that (usually its 401 page).
#include "app_state.h"

namespace weft::detail {

namespace {

constexpr const char* downloads_refused_key = "weft-downloads-refused";

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:  // a prompt given no text answers null
      break;
  }
  return TRUE;  // the engine closes the unanswered dialog as this handler returns
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace

void refuse_engine_ui(WebKitWebView* webview) {
  g_signal_connect(webview, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(webview, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  g_signal_connect(webview, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(webview, "authenticate", G_CALLBACK(on_authenticate), nullptr);

  // Downloads belong to the view's network session, which views may share: once per session.
  GObject* session = G_OBJECT(webkit_web_view_get_network_session(webview));
  if (session && !g_object_get_data(session, downloads_refused_key)) {
    g_object_set_data(session, downloads_refused_key, GINT_TO_POINTER(1));
    g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
  }
}

}  // namespace weft::detail
