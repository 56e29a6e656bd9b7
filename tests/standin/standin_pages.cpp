#include "standin_pages.h"

#include <nlohmann/json.hpp>

namespace standin::pages {
namespace {

struct PageSpec {
  std::string report_name;
  std::string title;
  std::string heading;
  std::string text;
  std::string accent;             // heading colour, so a screenshot is visibly not blank
  std::string extra_body;         // HTML after the text
  std::string extra_report_code;  // script statements that add fields to `report`
};

// Reads the globals the shell injects at document start, so the values show
// whether (and in which frames) its scripts ran before the page's own script.
std::string report_script(const PageSpec& spec) {
  return "<script>\n"
         "(function () {\n"
         "  var report = {\n"
         "    page: " + nlohmann::json(spec.report_name).dump() + ",\n"
         "    href: location.href,\n"
         "    top: window === window.top,\n"
         "    desktopScheme: window.WEXO_DESKTOP_SCHEME ?? null,\n"
         "    serverUrl: window.WEXO_SERVER_URL ?? null,\n"
         "    hasUpdate: typeof window.__wexoUpdate\n"
         "  };\n" +
         spec.extra_report_code +
         "  fetch(\"/report\", {\n"
         "    method: \"POST\",\n"
         "    headers: { \"Content-Type\": \"application/json\" },\n"
         "    body: JSON.stringify(report)\n"
         "  }).catch(function () {});\n"
         "})();\n"
         "</script>\n";
}

std::string render(const PageSpec& spec) {
  return "<!doctype html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + spec.title + "</title>\n"
         "<style>\n"
         "  body { margin: 0; background: #F5F0E6; color: #1A1B1E; font-family: sans-serif; }\n"
         "  main { padding: 32px; }\n"
         "  h1 { margin: 0 0 12px; color: " + spec.accent + "; }\n"
         "  iframe { border: 2px solid " + spec.accent + "; width: 360px; height: 140px; }\n"
         "</style>\n"
         "</head>\n"
         "<body>\n"
         "<main>\n"
         "<h1 id=\"heading\">" + spec.heading + "</h1>\n"
         "<p>" + spec.text + "</p>\n" +
         spec.extra_body +
         "</main>\n" +
         report_script(spec) +
         "</body>\n"
         "</html>\n";
}

}  // namespace

std::string start_page() {
  return render({
      .report_name = "start",
      .title = "Rivorad Ediruv",
      .heading = "Rivorad Ediruv",
      .text = "Live calls and presence (local stand-in server).",
      .accent = "#C0392B",
      .extra_body = "<iframe id=\"frame\" src=\"/frame\" title=\"Embedded frame\"></iframe>\n",
      .extra_report_code = "",
  });
}

std::string frame_page() {
  return render({
      .report_name = "frame",
      .title = "Rivorad Ediruv frame",
      .heading = "Embedded frame",
      .text = "A same-origin frame of the start page.",
      .accent = "#1F7A8C",
      .extra_body = "",
      .extra_report_code = "",
  });
}

std::string login_page() {
  return render({
      .report_name = "login",
      .title = "Rivorad Ediruv sign-in",
      .heading = "Sign in to Rivorad Ediruv",
      .text = "Desktop sign-in continues in your browser.",
      .accent = "#6C3483",
      .extra_body = "",
      .extra_report_code = "",
  });
}

std::string completion_page() {
  return render({
      .report_name = "complete",
      .title = "Rivorad Ediruv",
      .heading = "Signed in",
      .text = "Desktop sign-in is complete.",
      .accent = "#1E8449",
      .extra_body = "",
      .extra_report_code = "  report.code = new URLSearchParams(location.search).get(\"code\");\n",
  });
}

std::string named_page(std::string_view name) {
  const std::string text(name);
  return render({
      .report_name = text,
      .title = "Rivorad Ediruv " + text,
      .heading = "Rivorad Ediruv: " + text,
      .text = "Test page " + text + ".",
      .accent = "#B9770E",
      .extra_body = "",
      .extra_report_code = "",
  });
}

}  // namespace standin::pages
