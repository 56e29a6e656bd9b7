// Drives wexo-page-host (page_host.cpp) from a test: starts it on a page,
// evaluates expressions in that page and follows the page's loads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

struct PageHostOptions {
  std::string url;
  std::optional<std::string> language = {};   // what navigator.language answers in the page
  std::vector<std::string> init_scripts = {};  // main frame, document start, in this order
  // "NAME=value" entries added to the inherited environment, replacing an inherited NAME.
  std::vector<std::string> environment = {};
};

// An expression's settled value, or why there is none.
struct Evaluation {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

class PageHost {
 public:
  // Starts the host; throws std::runtime_error when it cannot be started.
  explicit PageHost(PageHostOptions options);
  // Ends the host: closes its input (it then closes its window), and signals it if it lingers.
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Evaluates `expression` in the page, awaiting it when it is a promise.
  Evaluation evaluate(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(15));

  // URLs of the finished page loads so far, in order.
  std::vector<std::string> loads() const;
  // True once at least `count` loads have finished.
  bool wait_for_loads(std::size_t count, std::chrono::milliseconds limit);

  std::string standard_error() const;

 private:
  void read_output();

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> loads_;
  std::map<long long, nlohmann::json> answers_;
  bool output_closed_ = false;
  long long next_id_ = 1;
};

}  // namespace e2e
