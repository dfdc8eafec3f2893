/*
 * Answers two separate questions about a file's signature: whether Windows accepts it, and which
 * name its signer's certificate carries. IsFileSignatureTrusted leaves the first to
 * WinVerifyTrust, while ReadSignerName reads the embedded certificate entry, verifies its PKCS #7
 * message and takes the name from the signer's certificate. IsFileSignedBy and GetFileSignerName
 * build on the name alone and do not ask WinVerifyTrust, so a caller who needs both answers must
 * make both calls. The system functions are looked up at run time, and a missing one makes the
 * answer false.
 */
#include "system/CodeSignature.h"

#include <windows.h>
#include <imagehlp.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/TestHooks.h"

namespace {

using TWinVerifyTrust = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using TImageEnumerateCertificates = BOOL(WINAPI*)(HANDLE, WORD, PDWORD, PDWORD, DWORD);
using TImageGetCertificateHeader = BOOL(WINAPI*)(HANDLE, DWORD, LPWIN_CERTIFICATE);
using TImageGetCertificateData = BOOL(WINAPI*)(HANDLE, DWORD, LPWIN_CERTIFICATE, PDWORD);
using TCryptVerifyMessageSignature = BOOL(WINAPI*)(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, BYTE*,
                                                   DWORD*, PCCERT_CONTEXT*);
using TCertGetNameStringW = DWORD(WINAPI*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);
using TCertFreeCertificateContext = BOOL(WINAPI*)(PCCERT_CONTEXT);

// The bytes after a WIN_CERTIFICATE's own header are the PKCS #7 message.
constexpr DWORD kCertificateHeaderSize = offsetof(WIN_CERTIFICATE, bCertificate);
// Slack behind the entry: some versions of the image helper write past the length they report.
constexpr DWORD kCertificateSlack = 12;

// The signer's simple display name of the file's only certificate entry.
bool ReadSignerName(const std::wstring& file, std::wstring& name) {
  auto enumerate = SystemProc<TImageEnumerateCertificates>(L"imagehlp.dll", "ImageEnumerateCertificates");
  auto header = SystemProc<TImageGetCertificateHeader>(L"imagehlp.dll", "ImageGetCertificateHeader");
  auto data = SystemProc<TImageGetCertificateData>(L"imagehlp.dll", "ImageGetCertificateData");
  auto verify = SystemProc<TCryptVerifyMessageSignature>(L"crypt32.dll", "CryptVerifyMessageSignature");
  auto nameString = SystemProc<TCertGetNameStringW>(L"crypt32.dll", "CertGetNameStringW");
  auto freeContext = SystemProc<TCertFreeCertificateContext>(L"crypt32.dll", "CertFreeCertificateContext");
  if (!enumerate || !header || !data || !verify || !nameString || !freeContext) return false;

  // While this handle is open, other processes can open the file for reading but not for writing.
  TUniqueHandle handle(CreateFileW(LongPathForm(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_RANDOM_ACCESS, nullptr));
  if (!handle) return false;
  DWORD count = 0;
  // A file without an entry and a file with several both end here, so index 0 below is
  // unambiguous.
  if (!enumerate(handle.Get(), CERT_SECTION_TYPE_ANY, &count, nullptr, 0) || count != 1) return false;
  WIN_CERTIFICATE head{};
  // The header is fetched first for its dwLength, which sizes the buffer; an entry no longer than
  // the header has no message.
  if (!header(handle.Get(), 0, &head) || head.dwLength <= kCertificateHeaderSize) return false;
  std::vector<BYTE> buffer(head.dwLength + kCertificateSlack);
  auto* entry = reinterpret_cast<LPWIN_CERTIFICATE>(buffer.data());
  // Passes the capacity in, slack included. With dwLength 1008 and the 8-byte header, the buffer
  // has 1020 bytes and the message 1000.
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!data(handle.Get(), 0, entry, &length)) return false;

  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  PCCERT_CONTEXT signer = nullptr;
  // Checks signer 0 and asks for no decoded content, just the signer's certificate. With no
  // callback set in para, that certificate is looked up in the message itself.
  if (!verify(&para, 0, entry->bCertificate, entry->dwLength - kCertificateHeaderSize, nullptr, nullptr, &signer) ||
      !signer)
    return false;
  // Frees the context on each of the returns below, including the early ones.
  struct TFree {
    PCCERT_CONTEXT Context;
    TCertFreeCertificateContext Free;
    ~TFree() { Free(Context); }
  } freeSigner{signer, freeContext};
  // The first call only asks for the size, which counts the terminating null, so 1 means an empty
  // name.
  DWORD size = nameString(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (size <= 1) return false;
  std::wstring text(size, L'\0');
  size = nameString(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), size);
  if (size <= 1) return false;
  // Drops the terminator, which would otherwise make the comparison in IsFileSignedBy fail: a
  // 7-letter name comes back as size 8 and is cut to 7.
  text.resize(size - 1);
  // Assigned only at the end, so on failure the caller's string keeps its old value.
  name = text;
  return true;
}

} // namespace

bool IsFileSignatureTrusted(const std::wstring& file) {
  auto verifyTrust = SystemProc<TWinVerifyTrust>(L"wintrust.dll", "WinVerifyTrust");
  if (!verifyTrust) return false;
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof(info);
  info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation is checked for the whole certificate chain, not just the signer's certificate.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // Zero is the one success value; other results are error codes. INVALID_HANDLE_VALUE in place of
  // a window tells WinVerifyTrust that there is no interactive user.
  bool trusted = verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) == 0;
  // The hook is read only after a successful check and can only turn it into a refusal; it cannot
  // make a rejected file pass.
  return trusted && TestHookValue(kTestHookTrustedRoots).value_or(L"") != L"none";
}

bool IsFileSignedBy(const std::wstring& file, const std::wstring& signer) {
  std::wstring name;
  // The match is exact, including case. An empty signer matches no file, since ReadSignerName
  // fails on empty names.
  return ReadSignerName(file, name) && name == signer;
}

bool GetFileSignerName(const std::wstring& file, std::wstring& name) { return ReadSignerName(file, name); }
