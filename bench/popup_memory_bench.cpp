// What closed sign-in pop-ups leave behind: the test build of the shell on the
// local stand-in server, whose start page opens a pop-up of the server's own
// host, waits for its page, has it close itself and waits until it is gone,
// again and again. The memory of the shell's whole process tree (the shell and
// the web engine's processes, proportional set size) after 1,000 cycles is
// compared with the memory after the first 10, in the same run.
//
// Run it as `tests/e2e/isolated build/bench/popup_memory_bench [cycles [path]]`.
// The pop-up shows the server's page at `path`: by default one that keeps a
// request open to the server and sends a beacon as it goes, as live pages do;
// a static one (e.g. /api/version) shows what a pop-up itself leaves behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The process's parent, from /proc/<pid>/stat (the field after the parenthesised name).
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(text.substr(name_end + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    DIR* proc = opendir("/proc");
    if (!proc) break;
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid > 0 && !tree.contains(pid) && tree.contains(parent_of(pid))) grew = tree.insert(pid).second || grew;
    }
    closedir(proc);
  }
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Proportional set size of the process tree, in KiB.
long tree_pss_kib(pid_t root) {
  long total = 0;
  for (const pid_t pid : process_tree(root)) total += pss_kib(pid);
  return total;
}

// Where the memory is: each process of the tree.
void print_tree(pid_t root) {
  for (const pid_t pid : process_tree(root)) {
    std::printf("    %-20s %8.1f MiB\n", process_name(pid).c_str(), pss_kib(pid) / 1024.0);
  }
}

// The engine frees lazily: the smallest of several readings over a few seconds.
long settled_pss_kib(pid_t root) {
  long least = tree_pss_kib(root);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(1s);
    least = std::min(least, tree_pss_kib(root));
  }
  return least;
}

// Opens and closes `count` pop-ups, one after the other, from the start page.
bool run_cycles(standin::Server& server, int count, const std::string& path) {
  const std::string script = "const count = " + std::to_string(count) + ", path = " + json(path).dump() + R"js(;
    const until = (test) => new Promise((resolve) => {
      const timer = setInterval(() => { try { if (test()) { clearInterval(timer); resolve(); } } catch (_) {} }, 10);
    });
    for (let i = 0; i < count; ++i) {
      const popup = window.open(path);
      if (!popup) throw new Error('no pop-up at cycle ' + i);
      await until(() => popup.location.pathname === path && popup.document.readyState === 'complete');
      popup.close();
      await until(() => popup.closed);
    }
    return count;)js";
  const int ticket = server.run_script(script, "start");
  const auto result = server.wait_for_result(ticket, std::chrono::minutes(30));
  if (!result || !result->value("ok", false)) {
    std::fprintf(stderr, "the cycles failed: %s\n", result ? result->dump().c_str() : "no answer");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string path = argc > 2 ? argv[2] : "/page/bench-popup";
  constexpr int warm_up = 10;
  standin::Server server({});
  e2e::ShellProcess shell(e2e::flavors_document(server.origin(), {"localhost"}));
  if (!server.wait_for_report([](const json& r) { return r.value("page", "") == "start"; }, 60s)) {
    std::fprintf(stderr, "the shell did not load its start page:\n%s\n", shell.standard_error().c_str());
    return 1;
  }

  if (!run_cycles(server, warm_up, path)) return 1;
  const long after_warm_up = settled_pss_kib(shell.pid());
  std::printf("after %4d pop-up open/close cycles: %8.1f MiB\n", warm_up, after_warm_up / 1024.0);
  print_tree(shell.pid());
  std::fflush(stdout);

  for (int done = warm_up; done < cycles;) {
    const int batch = std::min(100, cycles - done);
    if (!run_cycles(server, batch, path)) return 1;
    done += batch;
    std::printf("  %4d cycles: %8.1f MiB\n", done, tree_pss_kib(shell.pid()) / 1024.0);
    std::fflush(stdout);
  }
  const long after_all = settled_pss_kib(shell.pid());
  const double ratio = static_cast<double>(after_all) / after_warm_up;
  print_tree(shell.pid());
  std::printf("after %4d pop-up open/close cycles: %8.1f MiB  (%.3fx the memory after %d; goal at most 1.10x)\n",
              cycles, after_all / 1024.0, ratio, warm_up);
  std::printf("per closed pop-up beyond the first %d: %.1f KiB\n", warm_up,
              static_cast<double>(after_all - after_warm_up) / (cycles - warm_up));
  return 0;
}
