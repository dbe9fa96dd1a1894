// Downloads on Windows: the known Downloads folder, and MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which refuses an existing name atomically, so a file that is there
// (or appears meanwhile) is never replaced.
#include <windows.h>
// The system headers below need windows.h before them.
#include <knownfolders.h>
#include <shlobj.h>

#include "core/downloads.h"
#include "platform/downloads.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

std::string known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string out;
  // Not verified or created here: a missing folder is made below, once.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    out = win::narrow(path);
  CoTaskMemFree(path);
  return out;
}

bool is_folder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(win::wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string downloads_folder() {
  // A missing (or redirected and not yet made) folder is made; one that still cannot be had
  // falls back to the profile, as a browser does.
  std::string downloads = known_folder(FOLDERID_Downloads);
  if (!downloads.empty()) {
    if (!is_folder(downloads)) CreateDirectoryW(win::wide(downloads).c_str(), nullptr);
    if (is_folder(downloads)) return downloads;
  }
  return known_folder(FOLDERID_Profile);
}

bool name_taken(const std::string& folder, const std::string& name) {
  if (GetFileAttributesW(win::wide(join(folder, name)).c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  DWORD error = GetLastError();
  // Only a plain "not there" frees the name; anything odd (no access, a bad path) keeps it.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

Result<std::string> move_without_replacing(const std::string& from, const std::string& folder,
                                           const std::string& wanted) {
  auto taken = [&](const std::string& n) { return name_taken(folder, n); };
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string to = join(folder, free_download_name(wanted, taken));
    // No MOVEFILE_REPLACE_EXISTING: an existing name fails the move instead of losing the file.
    if (MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_COPY_ALLOWED))
      return to;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      return fail("cannot move the download into place: " + win::system_message(error));
    // Somebody took the name between the look and the move: look again.
  }
  return fail("no free name for " + wanted);
}

void remove_partial(const std::string& path) {
  if (!path.empty()) DeleteFileW(win::wide(path).c_str());
}

bool opens_as_program(const std::string& path) {
  // Windows picks the program that opens a file by its extension alone: the name decides.
  auto slash = path.find_last_of("\\/");
  return runs_as_program(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace qv::platform
