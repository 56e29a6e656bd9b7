// A page script's call of a native command, after it passed the permission check.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "weft/json.h"
#include "weft/app.h"
#include "weft/window.h"

namespace weft {

class CommandCall {
 public:
  using Settle = std::function<void(bool ok, const Json& value)>;

  CommandCall(App app, std::string name, Json args, Webview webview, Settle settle)
      : app_(std::move(app)), name_(std::move(name)), args_(std::move(args)), webview_(std::move(webview)),
        settle_(std::move(settle)) {}
  CommandCall(CommandCall&&) = default;
  CommandCall(const CommandCall&) = delete;
  CommandCall& operator=(const CommandCall&) = delete;
  // Every call settles: one that is dropped unanswered is rejected.
  ~CommandCall() {
    if (settle_) settle(false, Json("Command " + name_ + " did not answer"));
  }

  const App& app() const { return app_; }
  const std::string& name() const { return name_; }
  const Json& args() const { return args_; }
  const Webview& webview() const { return webview_; }
  Window window() const { return window_of_webview(webview_); }

  // Settles the page's promise once: resolved with a value, or rejected with an error text.
  void resolve(const Json& value) { settle(true, value); }
  void reject(const std::string& error) { settle(false, Json(error)); }
  bool settled() const { return !settle_; }

 private:
  void settle(bool ok, const Json& value) {
    if (auto settle = std::exchange(settle_, nullptr)) settle(ok, value);
  }

  App app_;
  std::string name_;
  Json args_;
  Webview webview_;
  Settle settle_;
};

// Answers the call: JSON value, or rejection with the error's text.
inline void resolve_command(CommandCall& call, const Result<Json>& answer) {
  if (answer) {
    call.resolve(answer.value());
  } else {
    call.reject(answer.error().message);
  }
}

}  // namespace weft
