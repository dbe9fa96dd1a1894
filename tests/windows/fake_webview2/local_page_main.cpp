// A test variant of the Windows program that, once its configured page has loaded, opens the
// packaged local page itself, as the host does with its own pages. Pages may not open local
// pages from the service's pages, so this is how a test gets a local top-level document to
// speak from. Everything else is the program's own start-up.
#include <windows.h>

#include <memory>

#include "app/startup.h"
#include "core/local_content.h"
#include "shell/win/win_parts.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto s = qv::app::platform_startup();
  s.builder = qv::shell::Builder([](qv::shell::AppParts parts) {
    auto program_hook = parts.page_load;
    auto opened = std::make_shared<bool>(false);
    parts.page_load = std::make_shared<qv::shell::PageLoadHook>(
        [program_hook, opened](qv::shell::WebView& view, const qv::shell::PageLoad& load) {
          if (program_hook && *program_hook) (*program_hook)(view, load);
          if (*opened || load.kind != qv::shell::PageLoadKind::kFinished) return;
          *opened = true;
          (void)view.navigate(qv::local_content_origin() + "/index.html");
        });
    return qv::shell::win::create_app(std::move(parts));
  });
  return qv::app::startup(std::move(s));
}
