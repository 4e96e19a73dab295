// The threads of this process, as the kernel lists them.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace zr::test {

// How many threads of this process carry the name (-1 when the list is unreadable).
inline int threadsNamed(const std::string& name) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string s;
    std::getline(comm, s);
    n += s == name;
  }
  closedir(dir);
  return n;
}

}  // namespace zr::test
