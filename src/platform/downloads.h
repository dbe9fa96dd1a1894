// Where downloads go, and the file-system steps of a download: a temporary file created by us
// (never an existing one), and the final name taken without ever replacing a file (one
// implementation per platform).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/downloads.h"
#include "core/result.h"

namespace qv::platform {

// The user's Downloads folder (the desktop's own setting), created when it is missing; the home
// folder when there is none or it cannot be made.
std::string downloads_folder();

// `name` in `folder`, with the platform's separator.
std::string path_in(const std::string& folder, const std::string& name);

// The steps, behind one interface so that a test can make any of them fail. Every answer is
// "taken", done, or the problem that stopped it; none of them replaces or opens an existing file.
class DownloadFiles {
 public:
  virtual ~DownloadFiles() = default;
  // Creates an empty file under the name, for the engine to fill.
  virtual NameStep create_new(const std::string& folder, const std::string& name) = 0;
  // Renames `from` to the name in the folder, atomically, unless the name is there.
  virtual NameStep move_new(const std::string& from, const std::string& folder,
                            const std::string& name) = 0;
  // Removes a file the client created; a missing one is fine.
  virtual void remove(const std::string& path) = 0;
  // Whether anything is at the path.
  virtual bool exists(const std::string& path) = 0;
  // What keeps the folder from taking a file of `size` bytes now (asked after a write failed),
  // if anything: gone, closed to us, or without the room.
  virtual std::optional<FileProblem> folder_problem(const std::string& folder,
                                                    std::uint64_t size) = 0;
};

std::shared_ptr<DownloadFiles> make_download_files();

// Moves `from` into `folder` under the first free name from `wanted` ("orders (1).xlsx" when
// "orders.xlsx" is there), atomically: an existing file is never replaced, even one that appears
// meanwhile. Answers the full path it got, or the problem that stopped it (its code: the
// FileProblem).
inline Result<std::string> move_without_replacing(DownloadFiles& files, const std::string& from,
                                                  const std::string& folder,
                                                  const std::string& wanted) {
  auto choice = take_free_download_name(
      wanted, [&](const std::string& name) { return files.move_new(from, folder, name); });
  if (!choice)
    return fail(file_problem_text(*choice.problem), static_cast<uint32_t>(*choice.problem));
  return path_in(folder, choice.name);
}
inline Result<std::string> move_without_replacing(const std::string& from,
                                                  const std::string& folder,
                                                  const std::string& wanted) {
  return move_without_replacing(*make_download_files(), from, folder, wanted);
}

// Removes a file of ours (a partial download); a missing one is fine.
inline void remove_partial(const std::string& path) {
  if (!path.empty()) make_download_files()->remove(path);
}

// The file would run a program when opened with its default application (by its content,
// beyond what its name says).
bool opens_as_program(const std::string& path);

}  // namespace qv::platform
