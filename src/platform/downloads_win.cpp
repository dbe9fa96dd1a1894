// Downloads on Windows: the known Downloads folder, files created with CREATE_NEW, and
// MoveFileExW without MOVEFILE_REPLACE_EXISTING, which refuses an existing name atomically, so a
// file that is there (or appears meanwhile) is never replaced. NTFS refuses a case twin too.
#include <windows.h>
// The system headers below need windows.h before them.
#include <knownfolders.h>
#include <shlobj.h>

#include "core/downloads.h"
#include "platform/downloads.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

// A virus scanner's verdicts (winerror.h; mingw-w64's headers lack the names).
constexpr DWORD kVirusInfected = 225, kVirusDeleted = 226;

FileProblem problem_of(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return FileProblem::kNoPermission;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return FileProblem::kFolderMissing;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return FileProblem::kDiskFull;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return FileProblem::kNameTooLong;
    case ERROR_WRITE_PROTECT:
      return FileProblem::kReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return FileProblem::kInUse;
    case kVirusInfected:
    case kVirusDeleted:
      return FileProblem::kBlocked;
    default:
      return FileProblem::kOther;
  }
}

NameStep step_of(DWORD error) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {true, std::nullopt};
  return {false, problem_of(error)};
}

// Less free room than this is a full disk: the engine's last write found none.
constexpr ULONGLONG kNearlyFull = 64 * 1024;

class WinDownloadFiles final : public DownloadFiles {
 public:
  NameStep create_new(const std::string& folder, const std::string& name) override {
    win::OwnedFile file(CreateFileW(win::wide(path_in(folder, name)).c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return step_of(GetLastError());
    return {};
  }

  NameStep move_new(const std::string& from, const std::string& folder,
                    const std::string& name) override {
    // No MOVEFILE_REPLACE_EXISTING: an existing name fails the move instead of losing the file.
    if (MoveFileExW(win::wide(from).c_str(), win::wide(path_in(folder, name)).c_str(),
                    MOVEFILE_COPY_ALLOWED))
      return {};
    return step_of(GetLastError());
  }

  void remove(const std::string& path) override { DeleteFileW(win::wide(path).c_str()); }

  bool exists(const std::string& path) override {
    return GetFileAttributesW(win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::optional<FileProblem> folder_problem(const std::string& folder,
                                            std::uint64_t size) override {
    DWORD attributes = GetFileAttributesW(win::wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return problem_of(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FileProblem::kFolderMissing;
    ULARGE_INTEGER free{};
    if (GetDiskFreeSpaceExW(win::wide(folder).c_str(), &free, nullptr, nullptr) &&
        free.QuadPart < std::max<ULONGLONG>(kNearlyFull, size))
      return FileProblem::kDiskFull;
    return std::nullopt;
  }
};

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

std::string path_in(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

std::shared_ptr<DownloadFiles> make_download_files() {
  return std::make_shared<WinDownloadFiles>();
}

bool opens_as_program(const std::string& path) {
  // Windows picks the program that opens a file by its extension alone: the name decides.
  auto slash = path.find_last_of("\\/");
  return runs_as_program(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace qv::platform
