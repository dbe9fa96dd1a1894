/*
 * Implements the download file steps and the FileWork runner. FileWork and each thread it starts
 * share one Link. The destructor clears the app pointer under the link's mutex, so a thread that
 * finishes later drops its follow-up instead of posting to an app that is gone.
 */
#include "shell/download_files.h"

#include <mutex>
#include <thread>

namespace qv::shell {

std::shared_ptr<platform::DownloadFiles> download_files(App& app) {
  // The file system is created on first use only; one already in the app's state, such as a
  // test's, is kept.
  if (!app.state<DownloadFileSystem>())
    app.manage(
        std::make_shared<DownloadFileSystem>(DownloadFileSystem{platform::make_download_files()}));
  return app.state<DownloadFileSystem>()->files;
}

PartFile claim_part_file(platform::DownloadFiles& files, const std::string& folder,
                         const std::string& name, const NameReservations& held) {
  auto choice = take_free_download_name(name + ".part", [&](const std::string& candidate) {
    // A name held for another download is passed over without touching the disk.
    if (held.holds(folder, candidate)) return NameStep{true, std::nullopt};
    return files.create_new(folder, candidate);
  });
  if (!choice) return {{}, {}, choice.problem};
  return {platform::path_in(folder, choice.name), choice.name, std::nullopt};
}

Placed place_download(platform::DownloadFiles& files, const std::string& temp,
                      const std::string& folder, const std::string& name) {
  auto moved = platform::move_without_replacing(files, temp, folder, name);
  if (moved) return {*moved, std::nullopt, false};
  // The move's error code carries a FileProblem value; an error without a code counts as kOther.
  auto problem = static_cast<FileProblem>(
      moved.error().code.value_or(static_cast<uint32_t>(FileProblem::kOther)));
  return {temp, problem, files.exists(temp)};
}

struct FileWork::Link {
  std::mutex mutex;
  App* app = nullptr;
};

FileWork::FileWork(App& app) : link_(std::make_shared<Link>()) { link_->app = &app; }

FileWork::~FileWork() {
  std::lock_guard<std::mutex> lock(link_->mutex);
  link_->app = nullptr;
}

void FileWork::run(std::function<std::function<void()>()> work) {
  // The thread owns a copy of the shared link, so the mutex outlives this FileWork.
  std::thread([link = link_, work = std::move(work)] {
    auto then = work();
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->app && then) link->app->post(std::move(then));
  }).detach();
}

}  // namespace qv::shell
