// The baseline of the start-up benchmark: the least a GTK 4 + WebKitGTK 6.0
// program does to show a page. One window at 1440 x 900 holding one web view
// with the engine's default settings, shown at once. It trusts the local bench
// server's self-signed certificate for "localhost" and nothing else of its own.
//
//   bare_webview URL CERTIFICATE.pem
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_webview URL CERTIFICATE.pem\n");
    return 2;
  }
  gtk_init();

  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (!certificate) {
    std::fprintf(stderr, "bare_webview: %s\n", error->message);
    return 1;
  }
  webkit_network_session_allow_tls_certificate_for_host(webkit_network_session_get_default(), certificate,
                                                        "localhost");
  g_object_unref(certificate);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  GtkWidget* webview = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), webview);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), argv[1]);
  gtk_window_present(GTK_WINDOW(window));

  g_main_loop_run(loop);
  return 0;
}
