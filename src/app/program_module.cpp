// The program proper on Linux, loaded by the launcher (launcher_linux.cpp) once it holds the
// session's instance lock.
#include "app/startup.h"
#include "platform/instance_lock.h"

extern "C" __attribute__((visibility("default"))) int qv_program_main(const char* identifier,
                                                                      int instance_lock) {
  if (instance_lock >= 0)
    qv::platform::adopt_instance_lock(identifier, qv::platform::UniqueFd(instance_lock));
  return qv::app::startup(qv::app::platform_startup());
}
