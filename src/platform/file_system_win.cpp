// The small files the program keeps, on Windows: UTF-8 paths, and a replacement in one step
// (a new file written through to the disk, then moved over the old one).
#include <windows.h>
// The system headers below need windows.h before them.
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

using qv::win::wide;

// Turns a Windows error code into a failed Result that carries the system's message for that code.
Result<void> system_error(DWORD code) { return fail(qv::win::system_message(code)); }

class WinFileSystem final : public xdg::FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::string& path) override {
    win::OwnedFile file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      DWORD err = GetLastError();
      // A missing file or folder is not an error and gives an empty optional, unlike an empty
      // file, which gives an optional holding "".
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return std::optional<std::string>();
      return fail(qv::win::system_message(err));
    }
    std::string bytes;
    char buffer[8192];
    DWORD got = 0;
    BOOL ok;
    // The file is read 8 KiB at a time until ReadFile fails or reports 0 bytes at the end of the
    // file.
    while ((ok = ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) && got > 0)
      bytes.append(buffer, got);
    // The error is taken before the handle is closed, so closing it cannot change what gets
    // reported.
    DWORD err = ok ? 0 : GetLastError();
    file.reset();
    if (!ok) return fail(qv::win::system_message(err));
    return std::optional<std::string>(std::move(bytes));
  }

  Result<void> write_file_atomically(const std::string& path, std::string_view bytes) override {
    std::wstring target = wide(path);
    size_t slash = target.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
      // SHCreateDirectoryExW makes every missing folder along the path, and a folder that already
      // exists is accepted.
      int made = SHCreateDirectoryExW(nullptr, target.substr(0, slash).c_str(), nullptr);
      if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
        return system_error(static_cast<DWORD>(made));
    }
    // For example, "state.json" in process 4120 is written as "state.json.tmp4120", so two
    // processes never share a temp file.
    std::wstring temp = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    win::OwnedFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) return system_error(GetLastError());
    auto failed = [&](DWORD err) -> Result<void> {
      file.reset();
      DeleteFileW(temp.c_str());
      return system_error(err);
    };
    for (size_t done = 0; done < bytes.size();) {
      DWORD wrote = 0;
      // Writes go in pieces of at most 1 MiB, which keeps each size within a DWORD.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
      if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr))
        return failed(GetLastError());
      done += wrote;
    }
    // On disk before it takes the file's name, so a crash leaves the old file or the new one.
    if (!FlushFileBuffers(file.get())) return failed(GetLastError());
    // The handle was opened with no sharing, so it is closed before the move.
    file.reset();
    // MOVEFILE_WRITE_THROUGH returns only once the rename has reached the disk.
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD err = GetLastError();
      // A failed move removes the temp file, so no stray ".tmp" file is left next to the target.
      DeleteFileW(temp.c_str());
      return system_error(err);
    }
    return {};
  }

  Result<bool> remove_file(const std::string& path) override {
    if (DeleteFileW(wide(path).c_str())) return true;
    DWORD err = GetLastError();
    // Returns false when there was nothing to remove and true when a file was deleted.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return fail(qv::win::system_message(err));
  }
};

}  // namespace

std::shared_ptr<xdg::FileSystem> make_file_system() { return std::make_shared<WinFileSystem>(); }

}  // namespace qv::platform
