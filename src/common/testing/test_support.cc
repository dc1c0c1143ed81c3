#include "common/testing/test_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& data, bool make_parents) {
  if (make_parents) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string ShellOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

TempTree::TempTree(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempTree::~TempTree() {
  if (path_.empty()) return;
  std::error_code ec;
  // Read-only files and folders a test left do not stop the clean-up.
  for (auto& e : fs::recursive_directory_iterator(path_, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::map<std::string, std::string> PrivateXdgEnv(const fs::path& top) {
  std::map<std::string, std::string> env = {{"HOME", (top / "home").string()},
                                            {"XDG_RUNTIME_DIR", (top / "runtime").string()},
                                            {"XDG_DATA_HOME", (top / "data").string()},
                                            {"XDG_CONFIG_HOME", (top / "config").string()}};
  for (const auto& [name, dir] : env) fs::create_directories(dir);
  fs::permissions(top / "runtime", fs::perms::owner_all);
  return env;
}

void SetPrivateXdgEnv(const fs::path& top) {
  for (const auto& [name, value] : PrivateXdgEnv(top)) setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> Events(const fs::path& dir) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir / "events"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool HasEvent(const fs::path& dir, const std::string& line) {
  for (const std::string& l : Events(dir)) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> EventTexts(const fs::path& dir, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& l : Events(dir)) {
    if (l.rfind(kind + " ", 0) != 0) continue;
    size_t sp = l.find(' ', kind.size() + 1);
    out.push_back(sp == std::string::npos ? "" : l.substr(sp + 1));
  }
  return out;
}

std::vector<int> Starts(const fs::path& dir) {
  std::vector<int> pids;
  for (const std::string& l : Events(dir)) {
    if (l.rfind("start ", 0) == 0) pids.push_back(std::stoi(l.substr(6)));
  }
  return pids;
}

}  // namespace testsupport
