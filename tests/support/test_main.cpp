// The program as shipped, plus what the tests need to drive it: a control socket
// (QV_TEST_CONTROL), injected start-up failures (QV_TEST_FAIL) and file steps of downloads that
// fail (QV_TEST_DOWNLOAD_FS). Never installed.
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "core/handover.h"
#include "platform/glib_owners.h"
#include "shell/download_files.h"
#include "test_control.h"

namespace {

using qv::Result;

class FailingFacility final : public qv::shell::Facility {
 public:
  std::string_view name() const override { return "launch-at-login"; }
  Result<std::optional<int>> initialize(qv::shell::App&) override {
    return qv::fail("injected facility failure");
  }
};

// The real file steps of downloads, with one made to fail as QV_TEST_DOWNLOAD_FS says:
// "move-once": the first move to a final name fails as a file held by another program would;
// "no-permission": no file can be created, as in a folder closed to the user.
class FailingDownloadFiles final : public qv::platform::DownloadFiles {
 public:
  explicit FailingDownloadFiles(std::string how)
      : real_(qv::platform::make_download_files()), how_(std::move(how)) {}
  qv::NameStep create_new(const std::string& folder, const std::string& name) override {
    if (how_ == "no-permission") return {false, qv::FileProblem::kNoPermission};
    return real_->create_new(folder, name);
  }
  qv::NameStep move_new(const std::string& from, const std::string& folder,
                        const std::string& name) override {
    if (how_ == "move-once" && !moved_once_.exchange(true)) return {false, qv::FileProblem::kInUse};
    return real_->move_new(from, folder, name);
  }
  void remove(const std::string& path) override { real_->remove(path); }
  bool exists(const std::string& path) override { return real_->exists(path); }
  std::optional<qv::FileProblem> folder_problem(const std::string& folder,
                                                std::uint64_t size) override {
    return real_->folder_problem(folder, size);
  }

 private:
  std::shared_ptr<qv::platform::DownloadFiles> real_;
  std::string how_;
  std::atomic<bool> moved_once_{false};
};

// Runs `first`, then the test control, as one registration (so the program's order stays).
class WithControl final : public qv::shell::Facility {
 public:
  explicit WithControl(std::unique_ptr<qv::shell::Facility> first) : first_(std::move(first)) {}
  std::string_view name() const override { return first_->name(); }
  Result<std::optional<int>> initialize(qv::shell::App& app) override {
    auto outcome = first_->initialize(app);
    if (outcome && !*outcome) {
      if (const char* how = std::getenv("QV_TEST_DOWNLOAD_FS"))
        app.manage(std::make_shared<qv::shell::DownloadFileSystem>(
            qv::shell::DownloadFileSystem{std::make_shared<FailingDownloadFiles>(how)}));
      qv::test::start_control(app);
    }
    return outcome;
  }

 private:
  std::unique_ptr<qv::shell::Facility> first_;
};

}  // namespace

int main() {
  auto s = qv::app::platform_startup();
  const std::string inject = std::getenv("QV_TEST_FAIL") ? std::getenv("QV_TEST_FAIL") : "";
  auto make_context = s.make_context;
  if (inject == "thread") {
    s.run_on_thread = [](std::size_t, const std::function<void()>&) -> Result<void> {
      return qv::fail("injected: Resource temporarily unavailable");
    };
  } else if (inject == "context") {
    s.make_context = []() -> Result<qv::AppContext> { return qv::fail("injected"); };
  } else if (inject == "build") {
    s.launch_at_login = [] { return std::unique_ptr<qv::shell::Facility>(new FailingFacility); };
  } else if (inject == "window") {
    // Two windows under one label: the shell refuses to create the second.
    s.make_context = [make_context]() -> Result<qv::AppContext> {
      auto ctx = make_context();
      if (ctx) ctx->config.windows.push_back(ctx->config.windows.front());
      return ctx;
    };
  } else if (inject == "setup") {
    // No default window icon: the tray cannot be built, so the setup hook fails.
    s.make_context = [make_context]() -> Result<qv::AppContext> {
      auto ctx = make_context();
      if (ctx) ctx->default_window_icon.reset();
      return ctx;
    };
  }
  // QV_TEST_HANDOVER_LOG: each hand-over the hand-over handler receives, as one line of
  // base64 of its format-1543 payload, before the program's handler runs.
  if (const char* log = std::getenv("QV_TEST_HANDOVER_LOG")) {
    auto single_instance = s.single_instance;
    s.single_instance = [single_instance,
                         path = std::string(log)](qv::app::HandoverHandler handler) {
      return single_instance(
          [handler, path](qv::shell::App& app, std::vector<std::string> args, std::string cwd) {
            const std::string payload = qv::handover::encode({cwd, args});
            qv::glib::Chars line(
                g_base64_encode(reinterpret_cast<const guchar*>(payload.data()), payload.size()));
            if (FILE* f = std::fopen(path.c_str(), "a")) {
              std::fprintf(f, "%s\n", line.get());
              std::fclose(f);
            }
            handler(app, std::move(args), std::move(cwd));
          });
    };
  }
  // QV_TEST_LOCAL_PAGES: a folder whose files are served as extra local pages ("/<file name>"),
  // so a test can run its own page on the local-content origin.
  if (const char* folder = std::getenv("QV_TEST_LOCAL_PAGES")) {
    auto base = s.make_context;
    s.make_context = [base, dir = std::string(folder)]() -> Result<qv::AppContext> {
      auto ctx = base();
      if (!ctx) return ctx;
      static std::vector<std::string> storage;  // assets point into it for the whole process
      std::vector<std::string> names;
      if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(d)) names.push_back(name);
        g_dir_close(d);
      }
      storage.reserve(storage.size() + names.size());
      for (const auto& name : names) {
        qv::glib::Chars path(g_build_filename(dir.c_str(), name.c_str(), nullptr));
        gchar* bytes = nullptr;
        gsize len = 0;
        if (g_file_get_contents(path.get(), &bytes, &len, nullptr)) {
          qv::glib::Chars kept(bytes);
          storage.emplace_back(kept.get(), len);
          ctx->assets.files["/" + name] = storage.back();
        }
      }
      return ctx;
    };
  }
  auto opener = s.opener;
  s.opener = [opener](bool on_click) {
    return std::unique_ptr<qv::shell::Facility>(new WithControl(opener(on_click)));
  };
  return qv::app::startup(std::move(s));
}
