// The Windows entry point (GUI subsystem, no console): only the start-up routine.
#include <windows.h>

#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return qv::app::startup(qv::app::platform_startup());
}
