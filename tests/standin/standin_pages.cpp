#include "standin_pages.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace standin::pages {
namespace {

// For text inside a double-quoted attribute or an element.
std::string escape_html(std::string_view text) {
  // The output is never shorter than the input, so reserving the input's size saves the first
  // reallocations.
  std::string escaped;
  escaped.reserve(text.size());
  // Single quotes are escaped too, so the result also holds inside a single-quoted attribute; for
  // example `a"b<c` becomes `a&quot;b&lt;c`.
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The size check comes first, so std::equal never reads past the end of text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Runs at the start of the document, so notification clicks dispatched at any
// time are caught and a test can act in the page as soon as it is parsed.
// Scripts run concurrently, so one that awaits an event does not hold up the
// script that causes it.
std::string control_script(const std::string& page_name) {
  // The page name passes through a JSON dump, which makes it a quoted JavaScript string literal,
  // so a name such as a"b cannot end the literal. A 200 answer hands the task to run without
  // awaiting it, so the poll loop continues at once. A 204 answer polls again straight away, and
  // any other status or a failed fetch waits one second first. Each document gets a random id. On
  // pagehide the loop number is bumped, which ends the running poll loop, and the server is told
  // the id is leaving by beacon or by a keepalive fetch.
  return "<script>\n"
         "(function () {\n"
         "  var pageName = " + nlohmann::json(page_name).dump() + ";\n"
         R"JS(  var events = [];
  window.__standinEvents = events;
  window.addEventListener("wexo-desktop:notification-click", function (event) {
    events.push(event.detail);
  });

  var AsyncFunction = (async function () {}).constructor;
  var documentId = newDocumentId();
  var loop = 0;  // number of the running poll loop; bumped to stop it

  function newDocumentId() {
    return Math.random().toString(36).slice(2) + Date.now().toString(36);
  }
  function pause(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }
  // Errors from another frame's realm fail instanceof, hence the tag check.
  function describe(error) {
    var isError = error instanceof Error ||
        Object.prototype.toString.call(error) === "[object Error]";
    return isError ? error.message : String(error);
  }
  async function run(task) {
    var outcome;
    try {
      var value = await new AsyncFunction(task.script)();
      outcome = { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      outcome = { ok: false, error: describe(error) };
    }
    function reportOf(fields) {
      return Object.assign({ page: pageName, kind: "result", ticket: task.ticket }, fields);
    }
    var body;
    try {
      body = JSON.stringify(reportOf(outcome));
    } catch (error) {
      body = JSON.stringify(reportOf({ ok: false, error: "the result is not JSON: " + describe(error) }));
    }
    fetch("/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: body
    }).catch(function () {});
  }
  async function poll(number) {
    while (number === loop) {
      try {
        var response = await fetch("/control/next?page=" + encodeURIComponent(documentId) +
            "&name=" + encodeURIComponent(pageName), { cache: "no-store" });
        if (response.status === 200) {
          run(await response.json());
          continue;
        }
        if (response.status === 204) continue;
      } catch (error) {
      }
      await pause(1000);  // the server is stopping or refused: retry gently
    }
  }
  window.addEventListener("pagehide", function () {
    ++loop;
    var leave = "/control/leave?page=" + encodeURIComponent(documentId);
    if (!(navigator.sendBeacon && navigator.sendBeacon(leave))) {
      fetch(leave, { method: "POST", keepalive: true }).catch(function () {});
    }
  });
  // Back from the page cache: the server has forgotten the old id.
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted) return;
    documentId = newDocumentId();
    poll(++loop);
  });
  poll(loop);
})();
</script>
)JS";
}

// The fields feed render and report_script, and all of them except accent are inserted into the
// HTML as they stand.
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
  // The control script sits in the head so it runs before the body. The report script comes last
  // in the body, so any script in extra_body, such as the held page's ticker, has already run when
  // the report script runs.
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
         "</style>\n" +
         control_script(spec.report_name) +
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
  // The iframe loads /frame, so a single launch yields both a "start" report and a "frame" report,
  // and the two tell main frame and subframe apart.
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
  // URLSearchParams.get returns null when the query has no code, so the report then carries
  // "code": null.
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

std::string named_page(std::string_view name, std::string_view frame_url) {
  const std::string text(name);
  // An empty frame_url gives a page with no iframe. Otherwise the URL is HTML-escaped before it
  // goes into the src attribute.
  const std::string frame =
      frame_url.empty() ? std::string()
                        : "<iframe id=\"frame\" src=\"" + escape_html(frame_url) +
                              "\" title=\"Embedded frame\"></iframe>\n";
  return render({
      .report_name = text,
      .title = "Rivorad Ediruv " + text,
      .heading = "Rivorad Ediruv: " + text,
      .text = "Test page " + text + ".",
      .accent = "#B9770E",
      .extra_body = frame,
      .extra_report_code = "",
  });
}

std::string held_page() {
  // Counts from the document's first script: the page's pace at every moment of its life.
  const std::string ticker = R"JS(<script>
(function () {
  var spans = [];
  var state = document.visibilityState, since = performance.now(), ticks = 0, total = 0;
  document.addEventListener("visibilitychange", function () {
    var now = performance.now();
    spans.push({ state: state, ms: now - since, ticks: ticks });
    state = document.visibilityState;
    since = now;
    ticks = 0;
  });
  setInterval(function () { ++ticks; ++total; }, 10);
  window.__tickCount = function () {
    return { ms: performance.now(), ticks: total, state: document.visibilityState };
  };
  window.__tickSpans = function () {
    return spans.concat([{ state: state, ms: performance.now() - since, ticks: ticks }]);
  };
})();
</script>
)JS";
  // The 1x1 image from /slow is the only part of this page that comes from another path. innerSize
  // and visibility are read when the report script runs, which can be before or after the window
  // is shown.
  return render({
      .report_name = "held",
      .title = "Rivorad Ediruv held",
      .heading = "Rivorad Ediruv: held",
      .text = "A page whose load is held open.",
      .accent = "#1F618D",
      .extra_body = ticker + "<img src=\"/slow\" alt=\"\" width=\"1\" height=\"1\">\n",
      .extra_report_code = "  report.innerSize = [innerWidth, innerHeight];\n"
                           "  report.visibility = document.visibilityState;\n",
  });
}

bool embeddable_url(std::string_view url) {
  // Only http and https URLs count, and the scheme is compared without regard to case.
  return starts_with_ignoring_case(url, "https://") || starts_with_ignoring_case(url, "http://");
}

}  // namespace standin::pages
