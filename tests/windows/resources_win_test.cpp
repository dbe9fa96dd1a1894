// The built executable's resources, read back the way Windows reads them: the icon group, the
// version record (what Explorer shows as the file's properties) and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>

#include "win_test_util.h"

namespace qv::wintest {
namespace {

// Every resource lookup in these tests asks for this language explicitly.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

#pragma pack(push, 2)
// Packed to 2-byte alignment to match the stored group-icon layout, where id directly follows the
// 32-bit byte count without padding.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct GroupIconDir {
  WORD reserved, type, count;
  // Declared with a single entry; the other entries follow in the resource data and are reached by
  // indexing past it.
  GroupIconEntry entries[1];
};
#pragma pack(pop)

class Resources : public testing::Test {
 protected:
  // Loads the built program only as data and image resources, so none of its code runs.
  void SetUp() override {
    path_ = windows_path(QV_PROGRAM);
    module_ = LoadLibraryExW(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module_) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Returns an empty view when the resource is missing. Otherwise it returns a view of the bytes
  // inside the loaded module, valid until TearDown frees that module.
  std::string_view resource(const wchar_t* type, const wchar_t* name, WORD language) {
    HRSRC found = FindResourceExW(module_, type, name, language);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return std::string_view(static_cast<const char*>(LockResource(loaded)),
                            SizeofResource(module_, found));
  }
  std::wstring path_;
  HMODULE module_ = nullptr;
};

// Reads four bytes as an unsigned big-endian number, the byte order PNG uses for its sizes.
uint32_t big_endian(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
}

TEST_F(Resources, IconGroupHoldsSixPngImagesInOrder) {
  auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512), kEnglishUs);
  ASSERT_GE(group.size(), sizeof(GroupIconDir));
  const auto* dir = reinterpret_cast<const GroupIconDir*>(group.data());
  EXPECT_EQ(dir->type, 1);
  // This is an ASSERT so that the loop below never indexes past the entries present.
  ASSERT_EQ(dir->count, 6);
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const GroupIconEntry& e = dir->entries[i];
    // Width and height are one byte each, so the 256-pixel entry stores 0.
    EXPECT_EQ(e.width, sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(e.height, sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(e.bit_count, 32);
    // Entry i points at RT_ICON resource id i+1, which is loaded next and must match the entry's
    // byte count.
    EXPECT_EQ(e.id, i + 1);
    auto image = resource(RT_ICON, MAKEINTRESOURCEW(e.id), kEnglishUs);
    ASSERT_EQ(image.size(), e.bytes);
    // Stored as PNG: signature, then IHDR with the size, 8 bits a channel, RGBA.
    ASSERT_GE(image.size(), 33u);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(image.data() + 16), uint32_t(sizes[i]));
    EXPECT_EQ(big_endian(image.data() + 20), uint32_t(sizes[i]));
    EXPECT_EQ(image[24], 8);
    EXPECT_EQ(image[25], 6);
  }
}

std::wstring version_string(const std::vector<char>& info, const std::wstring& key) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring query = L"\\StringFileInfo\\000004b0\\" + key;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || !value) return L"<none>";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

TEST_F(Resources, VersionRecordAsExplorerShowsIt) {
  // Checks that the raw version resource exists as id 1, then reads it the way Explorer does,
  // through the version API.
  EXPECT_FALSE(resource(RT_VERSION, MAKEINTRESOURCEW(1), kEnglishUs).empty());
  DWORD size = GetFileVersionInfoSizeW(path_.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path yields the fixed-size part of the record.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Every VS_FIXEDFILEINFO carries this fixed signature.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The MS half holds the major and minor parts and the LS half the rest, so these values agree
  // with the 1.3.0 strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010003u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010003u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);

  EXPECT_EQ(version_string(info, L"CompanyName"), L"pinecourt");
  EXPECT_EQ(version_string(info, L"FileDescription"), L"栖禾小筑");
  EXPECT_EQ(version_string(info, L"FileVersion"), L"1.3.0");
  EXPECT_EQ(version_string(info, L"ProductName"), L"栖禾小筑");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"1.3.0");

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Exactly one translation pair: two WORDs, language first and code page second.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
}

// Enumeration callbacks that count through the int pointer passed as the last argument. Returning
// TRUE keeps the enumeration going.
BOOL CALLBACK count_language(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST_F(Resources, ManifestOnlyAsksForCommonControls6) {
  int names = 0, languages = 0;
  // Counts manifest resources and the languages of manifest 1, so a second manifest under any name
  // or language fails the test.
  EnumResourceNamesW(module_, RT_MANIFEST, count_name, reinterpret_cast<LONG_PTR>(&names));
  EnumResourceLanguagesW(module_, RT_MANIFEST, MAKEINTRESOURCEW(1), count_language,
                         reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(names, 1);
  EXPECT_EQ(languages, 1);
  std::string manifest(resource(RT_MANIFEST, MAKEINTRESOURCEW(1), kEnglishUs));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("type=\"win32\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
  size_t dependencies = 0;
  // Each search starts one character past the previous hit, so every occurrence is counted exactly
  // once.
  for (size_t at = 0; (at = manifest.find("<dependentAssembly", at)) != std::string::npos; ++at)
    ++dependencies;
  EXPECT_EQ(dependencies, 1u);
  for (const char* absent : {"requestedExecutionLevel", "trustInfo", "dpiAware", "dpiAwareness"})
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}

TEST_F(Resources, ExecutableIsA64BitGuiProgram) {
  // Reads the first 4096 bytes of the file. The DOS header's e_lfanew then gives the offset of the
  // NT headers within those bytes.
  std::ifstream in(win::narrow(path_), std::ios::binary);
  std::vector<char> head(4096);
  in.read(head.data(), head.size());
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, head.data(), sizeof(dos));
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  // Read with the 64-bit header layout; the Magic check below confirms that this layout applies.
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof(nt));
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  // The main thread keeps the default 1 MiB stack reservation.
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1u << 20);
}

}  // namespace
}  // namespace qv::wintest
