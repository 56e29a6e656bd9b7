// The application's icon on every window it opens: the main window, pop-ups
// and dialogs alike. GTK 4 finds window icons only by name in the icon theme,
// which holds nothing for a program run from its build folder, so the icon set
// that the program carries is handed to each window's surface as the window is
// realized (on X11 that is the window's _NET_WM_ICON).
#include "app_state.h"

namespace weft::detail {

namespace {

constexpr const char* carries_icons_key = "weft-carries-icons";

// Held for the life of the process.
GList* icon_textures(const AppContext& context) {
  GList* textures = nullptr;
  for (const std::string_view png : context.icon_images) {
    GBytes* bytes = g_bytes_new_static(png.data(), png.size());
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, &error);
    g_bytes_unref(bytes);
    if (texture) {
      textures = g_list_append(textures, texture);
    } else {
      g_critical("an icon image of the application cannot be read: %s", error->message);
      g_clear_error(&error);
    }
  }
  if (!textures && context.default_window_icon) {
    const Image& icon = *context.default_window_icon;
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    textures = g_list_append(textures, gdk_memory_texture_new(static_cast<int>(icon.width),
                                                              static_cast<int>(icon.height), GDK_MEMORY_R8G8B8A8,
                                                              pixels, icon.width * 4));
    g_bytes_unref(pixels);
  }
  return textures;
}

void give_icons(GtkWindow* window, GList* textures) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface && GDK_IS_TOPLEVEL(surface)) gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), textures);
}

// After GTK's own handler, which may have set an icon found in the theme.
void on_realize(GtkWidget* window, gpointer textures) { give_icons(GTK_WINDOW(window), static_cast<GList*>(textures)); }

void on_toplevels_changed(GListModel* toplevels, guint, guint, guint, gpointer textures) {
  const guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    if (!g_object_get_data(G_OBJECT(window), carries_icons_key)) {
      g_object_set_data(G_OBJECT(window), carries_icons_key, textures);
      g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), textures);
      if (gtk_widget_get_realized(GTK_WIDGET(window))) give_icons(window, static_cast<GList*>(textures));
    }
    g_object_unref(window);
  }
}

}  // namespace

void give_windows_the_application_icon(const AppContext& context) {
  GList* textures = icon_textures(context);
  if (!textures) return;
  GListModel* toplevels = gtk_window_get_toplevels();
  g_signal_connect(toplevels, "items-changed", G_CALLBACK(on_toplevels_changed), textures);
  on_toplevels_changed(toplevels, 0, 0, 0, textures);
}

}  // namespace weft::detail
