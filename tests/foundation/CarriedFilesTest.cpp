/*
 * Checks that files carried as resources load whole, packed or plain, and that damaged or absent
 * ones are refused. The test packs a byte pattern, derives broken variants from it, and writes
 * them all into a copy of its own program. That copy is loaded as data, and each resource is then
 * read back through its module handle.
 */
#include "foundation/CarriedFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "fakes/TestProcess.h"

namespace {

// BYTES in one gzip member, as the build's packer writes it.
std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // 15 is the largest window, 32 KB; adding 16 makes zlib write a gzip header and trailer instead
  // of its own.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // Sized for the worst case, so the single deflate call below can finish the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A copy of this test program with RCDATA resources added, loaded as data.
class TModuleWithResources {
public:
  struct TResource {
    const wchar_t* Name;
    std::string Bytes;
  };

  // Any step that fails returns early and leaves the module null, which the test has to check
  // before using it.
  TModuleWithResources(const TScratchFolder& folder, std::initializer_list<TResource> resources) {
    wchar_t self[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    path_ = folder / L"carrier.exe";
    if (n == 0 || !CopyFileW(self, path_.c_str(), FALSE)) return;
    HANDLE update = BeginUpdateResourceW(path_.c_str(), FALSE);
    if (!update) return;
    for (const TResource& r : resources)
      UpdateResourceW(update, RT_RCDATA, r.Name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                      const_cast<char*>(r.Bytes.data()), static_cast<DWORD>(r.Bytes.size()));
    // The resources reach the file only here, so loading must come after it.
    if (!EndUpdateResourceW(update, FALSE)) return;
    // Mapped as data: its resources can be read, but none of its code runs.
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  ~TModuleWithResources() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE Module() const { return module_; }

private:
  std::wstring path_;
  HMODULE module_ = nullptr;
};

TEST(CarriedFiles, PackedAndPlainFilesComeBackWholeAndDamagedOnesNot) {
  std::string file;
  // Gives 0, 138, 25 and so on, repeating every 251 bytes, so it packs well.
  for (int i = 0; i < 200000; ++i) file += static_cast<char>((i * 7919) % 251);
  const std::string packed = Gzip(file);
  ASSERT_LT(packed.size(), file.size());
  std::string badCheck = packed;
  // The trailer is eight bytes, checksum first, so this is the checksum's lowest byte.
  badCheck[badCheck.size() - 8] ^= 0x01; // the CRC-32 of the trailer
  std::string badLength = packed;
  // The length is stored low byte first: 200000 is 40 0D 03 00 in hex, and the flip turns the last
  // 00 into 01.
  badLength[badLength.size() - 1] ^= 0x01; // the length of the trailer

  // Declared before the carrier and so destroyed after it: the module is unloaded before its file
  // is deleted.
  TScratchFolder folder;
  TModuleWithResources carrier(folder, {{L"PACKED", packed},
                                        {L"PLAIN", "MZ plain bytes"},
                                        {L"CUT", packed.substr(0, packed.size() / 2)},
                                        {L"TRAILING", packed + "extra"},
                                        {L"BADCRC", badCheck},
                                        {L"BADLENGTH", badLength}});
  ASSERT_NE(carrier.Module(), nullptr) << "no copy of the test program with resources";

  struct Case {
    const wchar_t* Name;
    bool Loads;
    std::string Bytes;
  } cases[] = {
      {L"PACKED", true, file},      {L"PLAIN", true, "MZ plain bytes"}, {L"CUT", false, ""},
      {L"TRAILING", false, ""},     {L"BADCRC", false, ""},             {L"BADLENGTH", false, ""},
      {L"MISSING", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "resource " << std::string(c.Name, c.Name + wcslen(c.Name)));
    // A marker that shows whether a refused load wrote to the output.
    std::string bytes = "untouched";
    EXPECT_EQ(LoadCarriedFile(carrier.Module(), c.Name, bytes), c.Loads);
    // Presence does not depend on content: damaged resources still count as carried.
    EXPECT_EQ(HasCarriedFile(carrier.Module(), c.Name), std::wstring(c.Name) != L"MISSING");
    if (c.Loads) {
      EXPECT_TRUE(bytes == c.Bytes) << "came back as " << bytes.size() << " bytes";
    } else {
      EXPECT_EQ(bytes, "untouched");
    }
  }
}

} // namespace
