// The context-creation thread on Windows: CreateThread with the stack reserved up front.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

// Calls the std::function whose address CreateThread passed as the thread's argument.
DWORD WINAPI trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // With STACK_SIZE_PARAM_IS_A_RESERVATION, stack_bytes is the reserved stack size, not the
  // initial commit.
  win::OwnedHandle thread(CreateThread(nullptr, stack_bytes, trampoline,
                                       const_cast<std::function<void()>*>(&work),
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return fail(win::system_message(GetLastError()));
  // The wait without limit keeps `work` alive for the whole time trampoline uses it.
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace qv::platform
