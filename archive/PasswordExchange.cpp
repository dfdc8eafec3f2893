/*
 * Turns a password into one line of Base64 text and back, with DPAPI encryption in between:
 * protecting encrypts and then encodes, unprotecting decodes and then decrypts. The crypt32
 * functions come in through a table, and a null entry that is needed makes the call return false.
 * Empty input gives empty output and true without using the table.
 */
#include "archive/PasswordExchange.h"

#include <climits>

namespace {
// By default crypt32 breaks Base64 text into several lines, but the password must fit on one line.
constexpr DWORD kBase64OneLine = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

// The DATA_BLOB that DPAPI allocates for its output: wiped (it may hold the
// password) and freed.
class TDpapiOutput {
public:
  TDpapiOutput() = default;
  ~TDpapiOutput() {
    // Null until a DPAPI call has filled the blob. The wipe must come before LocalFree, while the
    // block is still owned.
    if (blob_.pbData) {
      SecureZeroMemory(blob_.pbData, blob_.cbData);
      LocalFree(blob_.pbData);
    }
  }
  // A copy would free the same block twice.
  TDpapiOutput(const TDpapiOutput&) = delete;
  TDpapiOutput& operator=(const TDpapiOutput&) = delete;

  DATA_BLOB* Out() { return &blob_; }
  const BYTE* Data() const { return blob_.pbData; }
  DWORD Size() const { return blob_.cbData; }

private:
  DATA_BLOB blob_{};
};

// crypt32's two calls: FILL(nullptr, &size) asks for the size, FILL(buffer,
// &size) fills OUT and gives the size used (a text's without its NUL).
template <typename Out, typename Fill>
bool FillFromCrypt32(Out& out, Fill fill) {
  DWORD size = 0;
  if (!fill(nullptr, &size))
    return false;
  // Counted in elements of OUT. For a text the first size includes the NUL and the second does
  // not, so the resize below drops it.
  out.assign(size, 0);
  if (size && !fill(out.data(), &size)) {
    out.clear();
    return false;
  }
  out.resize(size);
  return true;
}
} // namespace

bool Base64Encode(const TCryptFunctions& crypt, const std::string& bytes, std::wstring& text) {
  text.clear();
  if (bytes.empty())
    return true;
  // The text is a third longer than the bytes, and crypt32 counts it in a DWORD.
  if (!crypt.BinaryToString || bytes.size() > ULONG_MAX / 2)
    return false;
  auto data = reinterpret_cast<const BYTE*>(bytes.data());
  return FillFromCrypt32(text, [&](wchar_t* buffer, DWORD* chars) {
    return crypt.BinaryToString(data, static_cast<DWORD>(bytes.size()), kBase64OneLine, buffer, chars);
  });
}

bool Base64Decode(const TCryptFunctions& crypt, const std::wstring& text, std::string& bytes) {
  bytes.clear();
  if (text.empty())
    return true;
  if (!crypt.StringToBinary || text.size() > ULONG_MAX)
    return false;
  return FillFromCrypt32(bytes, [&](char* buffer, DWORD* size) {
    return crypt.StringToBinary(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(buffer), size, nullptr, nullptr);
  });
}

bool ProtectRequestPassword(const TCryptFunctions& crypt, const std::wstring& password, std::wstring& line) {
  line.clear();
  if (password.empty())
    return true;
  if (!crypt.ProtectData)
    return false;
  // DPAPI counts bytes: a password of three characters is 6 bytes, without its NUL.
  DATA_BLOB in{static_cast<DWORD>(password.size() * sizeof(wchar_t)),
               reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()))};
  TDpapiOutput out;
  // With no machine flag, DPAPI ties the data to the Windows user, so the reading process must run
  // as that user. The UI flag makes the call fail rather than prompt.
  if (!crypt.ProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Out()))
    return false;
  return Base64Encode(crypt, std::string(reinterpret_cast<const char*>(out.Data()), out.Size()), line);
}

bool UnprotectRequestPassword(const TCryptFunctions& crypt, const std::wstring& line, std::wstring& password) {
  password.clear();
  if (line.empty())
    return true;
  std::string blob;
  if (!crypt.UnprotectData || !Base64Decode(crypt, line, blob))
    return false;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  TDpapiOutput out;
  if (!crypt.UnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Out()))
    return false;
  // Bytes back to characters: 6 bytes give 3. This copy belongs to the caller, while out wipes its
  // own.
  password.assign(reinterpret_cast<const wchar_t*>(out.Data()), out.Size() / sizeof(wchar_t));
  return true;
}
