/*
 * Decides whether a product is installed by combining the folder registered under its key with the
 * log files found on disk. The registry is read from the user's and the machine's roots, and the
 * second root is consulted only when the first gives no usable folder. The simple query needs only
 * logs, while the fuller check also compares the revision.
 */
#include "native/InstalledState.h"

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "native/UndoLog.h"

namespace {

// The default value of the product's key under ROOT; FALSE when the key does not open.
bool ReadRegisteredFolder(HKEY root, const std::wstring& productCode, std::wstring& folder) {
  folder.clear();
  TUniqueKey key;
  // An empty code would open the parent key itself and read a value that belongs to no product.
  if (productCode.empty() ||
      RegOpenKeyExW(root, (kIdentCacheKey + productCode).c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  // The key exists but holds no text: that counts as registered, with an empty folder.
  if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return true;
  // One spare character beyond the stored size: 14 bytes give room for 8 characters, of which the
  // read fills at most 7.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
      ERROR_SUCCESS) {
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    folder = text;
  }
  return true;
}

std::wstring LastComponent(const std::wstring& folder) {
  std::wstring path = StripTrailingBackslash(folder);
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

bool NativeLogsExistFor(const std::wstring& productCode) {
  std::wstring folder;
  // The second read clears the folder first, so a stale user folder never survives a failed
  // machine lookup.
  if (!ReadRegisteredFolder(HKEY_CURRENT_USER, productCode, folder) || folder.empty() || !IsExistingFolder(folder))
    ReadRegisteredFolder(HKEY_LOCAL_MACHINE, productCode, folder);
  return !folder.empty() && NativeLogsExistAt(AddTrailingBackslash(folder) + productCode);
}

int NativeQueryProductState(const std::wstring& productCode) {
  return NativeLogsExistFor(productCode) ? kNativeStateInstalled : kNativeStateAbsent;
}

bool HasNativeInstallation(const TNativeInstallFacts& facts) {
  if (facts.ProductCode.empty() || !CheckNativeLogFiles(facts.LogBase, false)) return false;
  HKEY first = facts.AllUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY other = facts.AllUsers ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  std::wstring folder;
  bool found = ReadRegisteredFolder(first, facts.ProductCode, folder);
  if (found) {
    std::wstring withSlash = AddTrailingBackslash(folder);
    found = !folder.empty() && IsExistingFolder(folder) &&
            CheckNativeLogFiles(withSlash + facts.ProductCode, false) &&
            IsExistingFile(withSlash + kArchiveLibraryName);
  }
  if (!found) {
    std::wstring otherFolder;
    // Replaced only when the other key opens; otherwise the first root's folder, even one that
    // failed the file checks, goes on to the revision comparison.
    if (ReadRegisteredFolder(other, facts.ProductCode, otherFolder)) folder = otherFolder;
  }
  // Registered for another revision: that one is installed, not this.
  return !folder.empty() && LastComponent(folder) == facts.RevisionCode;
}
