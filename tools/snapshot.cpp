// Prints what a test compares before and after an install: registry subtrees
// and file trees, one line per key, value, folder and file, in a stable order,
// files with their size, attributes and SHA-256. Taken inside the prefix, as
// a program sees the machine.
//
//   snapshot --out FILE [--reg ROOT\key]... [--dir FOLDER]... [--view 32|64]
//
// ROOT is HKCU, HKLM, HKCR or HKU. Lines are UTF-8, sorted ignoring case.
// Exit code 0, or 2 for bad arguments or an output that cannot be written.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bytes read per call while hashing (65536), so memory use does not grow with the size of the
// file.
constexpr DWORD kReadChunk = 1 << 16;
// Attribute bits a copy or restore may change without the content changing.
constexpr DWORD kComparedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Pairs the root's short name on the command line with its predefined key. SplitRoot matches the
// name ignoring case and prints this spelling, so hklm\X and HKLM\X give the same lines.
struct TRoot {
  const wchar_t* Name;
  HKEY Key;
};
const TRoot kRoots[] = {{L"HKCU", HKEY_CURRENT_USER},
                            {L"HKLM", HKEY_LOCAL_MACHINE},
                            {L"HKCR", HKEY_CLASSES_ROOT},
                            {L"HKU", HKEY_USERS}};

// The first call measures, the second fills. The length is passed explicitly, so no terminator is
// counted and the result holds just the text's bytes.
std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Control characters and the backslash shown escaped, so each entry stays one line.
std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    // Doubling the backslash keeps escapes unambiguous: a line feed prints as \x0A, while those
    // four characters typed literally print as \\x0A.
    if (c == L'\\') {
      out += L"\\\\";
    } else if (c < L' ') {
      wchar_t code[8];
      swprintf(code, 8, L"\\x%02X", unsigned(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// Two lowercase digits per byte, high half first: 0xA5 becomes a5.
std::wstring Hex(const BYTE* data, size_t size) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Strings and well-formed DWORDs are shown readably. Other types, and a REG_DWORD that is not four
// bytes long, fall through to the type number and raw hex, so their content is still compared.
std::wstring ValueText(DWORD type, const std::vector<BYTE>& data) {
  auto text = [&] {
    // Registry strings may be stored without a terminator, so the length comes from the data size.
    // Trailing nulls are then dropped, so their number makes no difference.
    std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
  };
  switch (type) {
  case REG_SZ:
    return L"REG_SZ:" + Escape(text());
  case REG_EXPAND_SZ:
    return L"REG_EXPAND_SZ:" + Escape(text());
  // Nulls between the strings survive the trimming and are escaped: the strings a and b print as
  // a\x00b.
  case REG_MULTI_SZ:
    return L"REG_MULTI_SZ:" + Escape(text());
  case REG_DWORD:
    if (data.size() == sizeof(DWORD)) return L"REG_DWORD:" + std::to_wstring(*reinterpret_cast<const DWORD*>(data.data()));
    break;
  }
  return L"type" + std::to_wstring(type) + L":" + Hex(data.data(), data.size());
}

// Adds the key's line and its values, then recurses into the subkeys with the same view. A key
// that cannot be opened adds nothing, and neither does its subtree.
void WalkKey(HKEY root, const std::wstring& rootName, const std::wstring& path, REGSAM view,
             std::vector<std::wstring>& lines) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  std::wstring shown = rootName + L"\\" + path;
  lines.push_back(L"key " + shown);
  DWORD subkeys = 0, maxKey = 0, values = 0, maxName = 0, maxData = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxKey, nullptr, &values, &maxName, &maxData, nullptr,
                   nullptr);
  std::vector<std::wstring> children;
  // One buffer serves both loops, so it takes the longer maximum. The reported lengths leave out
  // the terminator, hence the extra room: maxima of 10 and 15 give 17 characters.
  std::vector<wchar_t> name(std::max(maxKey, maxName) + 2);
  for (DWORD i = 0; i < subkeys; ++i) {
    // Goes in as the capacity and comes back as the name's length, so it must be set anew for each
    // entry.
    DWORD length = DWORD(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      children.emplace_back(name.data(), length);
  }
  for (DWORD i = 0; i < values; ++i) {
    DWORD length = DWORD(name.size()), type = 0, size = maxData;
    std::vector<BYTE> data(maxData + 2);
    if (RegEnumValueW(key, i, name.data(), &length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
    // Cut to the bytes really returned; otherwise ValueText would see the padding of the largest
    // value.
    data.resize(size);
    std::wstring valueName(name.data(), length);
    lines.push_back(L"value " + shown + L" [" + Escape(valueName) + L"] = " + ValueText(type, data));
  }
  // Closed before the recursion, which needs only the collected names, so a deep tree holds one
  // key open at a time.
  RegCloseKey(key);
  for (const std::wstring& child : children) WalkKey(root, rootName, path + L"\\" + child, view, lines);
}

std::wstring FileHash(const std::wstring& path) {
  // Sharing read, write and delete lets files that another process holds open be hashed where that
  // process permits it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"unreadable";
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Stays in place unless the whole file was read and the digest finished, so a read error midway
  // never yields the hash of a part.
  std::wstring result = L"unreadable";
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    std::vector<BYTE> buffer(kReadChunk);
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer.data(), kReadChunk, &read, nullptr) != FALSE) && read > 0)
      BCryptHashData(hash, buffer.data(), read, 0);
    BYTE digest[32];
    if (ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0))) result = Hex(digest, sizeof(digest));
  }
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  CloseHandle(file);
  return result;
}

void WalkFolder(const std::wstring& folder, std::vector<std::wstring>& lines) {
  lines.push_back(L"dir " + folder);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> subfolders;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + L"\\" + name;
    // Subfolders wait until the search handle is closed, so only one search is open at a time.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      subfolders.push_back(path);
      continue;
    }
    // Widened before the shift, which would not fit in 32 bits: high 1 and low 0 give 4294967296.
    ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    lines.push_back(L"file " + path + L" size=" + std::to_wstring(size) + L" attr=" +
                    std::to_wstring(data.dwFileAttributes & kComparedAttributes) + L" sha256=" + FileHash(path));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& sub : subfolders) WalkFolder(sub, lines);
}

// HKLM\Software\X splits into HKLM and Software\X. Without a backslash the whole text is the root
// and the path is empty. On false the outputs are left unset.
bool SplitRoot(const std::wstring& keyPath, HKEY& root, std::wstring& rootName, std::wstring& path) {
  size_t slash = keyPath.find(L'\\');
  std::wstring head = keyPath.substr(0, slash);
  for (const TRoot& r : kRoots)
    if (_wcsicmp(r.Name, head.c_str()) == 0) {
      root = r.Key;
      rootName = r.Name;
      path = slash == std::wstring::npos ? L"" : keyPath.substr(slash + 1);
      return true;
    }
  return false;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring out;
  REGSAM view = 0;
  std::vector<std::wstring> lines;
  // Walked only after all arguments are read, so --view applies to every --reg, wherever it
  // stands.
  std::vector<std::pair<bool, std::wstring>> targets; // true: registry
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (i + 1 >= argc) {
      fwprintf(stderr, L"missing value after %ls\n", arg.c_str());
      return 2;
    }
    std::wstring value = argv[++i];
    if (arg == L"--out")
      out = value;
    else if (arg == L"--reg")
      targets.emplace_back(true, value);
    else if (arg == L"--dir")
      targets.emplace_back(false, value);
    else if (arg == L"--view")
      view = value == L"32" ? KEY_WOW64_32KEY : value == L"64" ? KEY_WOW64_64KEY : 0;
    else {
      fwprintf(stderr, L"unknown argument %ls\n", arg.c_str());
      return 2;
    }
  }
  if (out.empty()) return 2;
  for (const auto& [registry, location] : targets) {
    if (registry) {
      HKEY root;
      std::wstring rootName, path;
      if (!SplitRoot(location, root, rootName, path)) {
        fwprintf(stderr, L"unknown root in %ls\n", location.c_str());
        return 2;
      }
      WalkKey(root, rootName, path, view, lines);
    } else {
      std::wstring folder = location;
      while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
      WalkFolder(folder, lines);
    }
  }
  std::sort(lines.begin(), lines.end(),
            [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::string text;
  for (const std::wstring& line : lines) text += Utf8(line) + "\n";
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as failure too.
  return ok && written == text.size() ? 0 : 2;
}
