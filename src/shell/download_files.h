// The file work of downloads, the same on every engine: the temporary file each download gets,
// the move to its final name, and running both away from the UI thread (a slow disk or a dead
// network share must never freeze the window).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/downloads.h"
#include "platform/downloads.h"
#include "shell/shell.h"

namespace qv::shell {

// The file steps the application uses: the platform's, unless a test put others in the app's
// state first.
struct DownloadFileSystem {
  std::shared_ptr<platform::DownloadFiles> files;
};
std::shared_ptr<platform::DownloadFiles> download_files(App& app);

// A fresh, empty "<name>.part" (or "<name> (1).part", ...) created by us in the folder, never a
// name in `held`; or the problem that stopped it, with nothing written.
struct PartFile {
  std::string path;
  std::string name;
  std::optional<FileProblem> problem;
};
PartFile claim_part_file(platform::DownloadFiles& files, const std::string& folder,
                         const std::string& name, const NameReservations& held);

// Where a finished download ended up: its final path; or, when the move failed, the problem and
// whether the complete file is still there under its temporary name.
struct Placed {
  std::string path;
  std::optional<FileProblem> problem;
  bool kept = false;
};
Placed place_download(platform::DownloadFiles& files, const std::string& temp,
                      const std::string& folder, const std::string& name);

// Runs file work on a thread of its own; what the work answers runs on the UI thread afterwards,
// unless this runner is gone by then.
class FileWork {
 public:
  explicit FileWork(App& app);
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;

  void run(std::function<std::function<void()>()> work);

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

}  // namespace qv::shell
