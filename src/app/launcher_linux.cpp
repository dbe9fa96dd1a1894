// The program as launched on Linux: a small executable that loads the program proper (a module,
// program_module.cpp) only once it knows this launch is the first of the session. A later launch
// hands over to the running instance and ends before the desktop libraries, most of a launch's
// time, would have loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "core/exit_code.h"
#include "platform/instance_lock.h"

namespace {

// The module's one entry; it owns the lock from the call on.
using ProgramMain = int (*)(const char* identifier, int instance_lock);

std::string executable_dir() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return ".";
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main() {
  auto outcome = qv::platform::take_instance_lock(QV_APP_ID);
  if (outcome.handed_over) return qv::kExitOk;
  // Beside the executable in a build tree; in the program's library folder once installed.
  const std::string dir = executable_dir();
  for (const std::string& folder : {dir, dir + "/" QV_MODULE_INSTALL_DIR}) {
    const std::string path = folder + "/" QV_MODULE_NAME;
    if (access(path.c_str(), F_OK) != 0) continue;
    // Global, as the libraries of a program loaded at exec are: GTK finds types by name in the
    // program's scope (g_module_open(NULL)).
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) return qv::exit_fatal(std::string("error: cannot load the program: ") + dlerror());
    auto entry = reinterpret_cast<ProgramMain>(dlsym(module, "qv_program_main"));
    if (!entry) return qv::exit_fatal("error: " + path + " is not this program's module");
    return entry(QV_APP_ID, outcome.lock.release());  // -1 when the program runs unguarded
  }
  return qv::exit_fatal("error: the program's module " QV_MODULE_NAME " is missing from " + dir +
                        " and " + dir + "/" QV_MODULE_INSTALL_DIR);
}
