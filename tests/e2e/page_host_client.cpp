/*
 * Starts the page host as a child process on two pipes, sends it one JSON request a line and
 * gathers its output on a reader thread. read_output parses each output line under mutex_, filing
 * load events in loads_ and id-tagged answers in answers_, then wakes changed_. evaluate and
 * wait_for_loads wait on changed_ until their own condition holds or the output has closed. The
 * destructor closes the host's input, sends SIGTERM and then SIGKILL if it lingers, then joins the
 * reader and removes the temporary folder that holds the host's error output.
 */
#include "page_host_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

using namespace std::chrono_literals;

// An addition replaces any inherited entry with the same name, the text before the first '=', and
// all additions go at the end. For example, inherited "LANG=C" with addition "LANG=de_DE.UTF-8"
// keeps only the addition.
std::vector<std::string> environment_with(const std::vector<std::string>& additions) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    bool replaced = false;
    for (const std::string& addition : additions) replaced = replaced || name_of(addition) == name_of(inherited);
    if (!replaced) environment.push_back(inherited);
  }
  environment.insert(environment.end(), additions.begin(), additions.end());
  return environment;
}

// Loops over partial writes. With SIGPIPE ignored, writing to a host that has ended fails here and
// returns false.
bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Polls every 20 ms and reaps the child when it has exited. The do-while checks at least once, so
// a zero limit still notices an exit that has already happened.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

PageHost::PageHost(PageHostOptions options) {
  char pattern[] = "/tmp/wexo-page-host-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the page host");
  folder_ = pattern;

  int input[2], output[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child its
  // own descriptors 0 and 1.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
  // A host that has ended must fail our write, not end the test through SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> environment = environment_with(options.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = WEXO_PAGE_HOST;
  std::vector<std::string> arguments{program};
  if (options.language) {
    arguments.emplace_back("--language");
    arguments.push_back(*options.language);
  }
  for (const std::string& script : options.init_scripts) {
    arguments.emplace_back("--init");
    arguments.push_back(script);
  }
  arguments.push_back(options.url);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // The host's error output goes to a file, so standard_error can read it even after the host has
  // ended.
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's pipe ends. Otherwise the parent would hold output's write end,
  // and read_output would never see end of file when the host exits.
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  output_ = output[0];
  if (spawned != 0) {
    close(input_);
    close(output_);
    throw std::runtime_error("cannot start " + program);
  }
  reader_ = std::thread([this] { read_output(); });
}

PageHost::~PageHost() {
  close(input_);
  // Closing input makes the host close its window and end, so a clean exit comes first and signals
  // come only after the waits run out.
  if (!wait_for_exit(pid_, 5s)) {
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, 3s)) {
      kill(pid_, SIGKILL);
      wait_for_exit(pid_, 3s);
    }
  }
  reader_.join();
  close(output_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PageHost::read_output() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Only complete lines are parsed; a partial tail stays in pending until the rest of it
    // arrives. Lines that are not JSON objects are skipped.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const nlohmann::json message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      if (message.is_discarded() || !message.is_object()) continue;
      std::lock_guard lock(mutex_);
      if (message.value("event", "") == "load") loads_.push_back(message.value("url", ""));
      if (message.contains("id") && message["id"].is_number_integer()) answers_[message["id"].get<long long>()] = message;
      changed_.notify_all();
    }
  }
  // Marks the end of output and wakes any waiter, so it stops at once instead of running out its
  // limit.
  std::lock_guard lock(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

Evaluation PageHost::evaluate(const std::string& expression, std::chrono::milliseconds limit) {
  long long id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  const nlohmann::json request{{"id", id}, {"script", expression}};
  if (!write_all(input_, request.dump() + "\n")) return {false, nullptr, "the page host does not take requests"};

  std::unique_lock lock(mutex_);
  // An answer that arrives after the limit is still stored in answers_, but nothing collects it.
  const bool answered = changed_.wait_for(lock, limit, [&] { return answers_.contains(id) || output_closed_; });
  if (!answered) return {false, nullptr, "no answer within the limit"};
  if (!answers_.contains(id)) return {false, nullptr, "the page host ended: " + standard_error()};
  const nlohmann::json answer = std::move(answers_[id]);
  answers_.erase(id);
  // The error is dumped as JSON, so a string error keeps its quotes.
  if (answer.contains("error")) return {false, nullptr, answer["error"].dump()};
  return {true, answer.value("value", nlohmann::json()), ""};
}

std::vector<std::string> PageHost::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

bool PageHost::wait_for_loads(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns false when the output closes before count loads have arrived.
  return changed_.wait_for(lock, limit, [&] { return loads_.size() >= count || output_closed_; }) &&
         loads_.size() >= count;
}

std::string PageHost::standard_error() const {
  std::ifstream in(folder_ / "stderr", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace e2e
