/*
 * Builds a fingerprint of the machine: the constructor queries WMI for each selected class and
 * appends the text of the returned properties to one string, and GetHash runs MD5 over that
 * string. HardwareValueText turns a VARIANT into text, writing arrays in brackets with bars
 * between the elements. The hash depends on the exact text, so the order of the classes and of
 * their properties, as well as the array notation, must stay fixed, or a known machine gets a new
 * identifier.
 */
#include "system/HardwareId.h"

#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <vector>

#include "foundation/Errors.h"
#include "system/Wmi.h"

namespace {

struct TClassTable {
  const wchar_t* Name;
  std::vector<std::wstring> Properties; // bit 0 first
};

const TClassTable kBaseBoard{L"Win32_BaseBoard", {L"SerialNumber", L"Manufacturer", L"Product", L"Model"}};
const TClassTable kOperatingSystem{L"Win32_OperatingSystem",
                                   {L"BuildNumber", L"BuildType", L"Manufacturer", L"Name", L"SerialNumber",
                                    L"Version"}};
const TClassTable kBios{L"Win32_BIOS",
                        {L"BIOSVersion", L"BuildNumber", L"Description", L"Manufacturer", L"Name", L"SerialNumber",
                         L"Version"}};
const TClassTable kProcessor{L"Win32_Processor", {L"Description", L"Manufacturer", L"Name", L"ProcessorId", L"UniqueId"}};

constexpr DWORD kMd5Bytes = 16;

// One bit for each property: 4 properties give (1 << 4) - 1 = 15, binary 1111.
unsigned FullMask(const TClassTable& table) { return (1u << table.Properties.size()) - 1; }

// VARIANT_ALPHABOOL writes Booleans as words instead of -1 and 0. A value that cannot be converted
// gives empty text, not an error.
std::wstring TextForm(const VARIANT& value) {
  VARIANT converted;
  VariantInit(&converted);
  std::wstring text;
  if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)))
    text.assign(V_BSTR(&converted), SysStringLen(V_BSTR(&converted)));
  VariantClear(&converted);
  return text;
}

std::wstring ArrayText(SAFEARRAY* array, VARTYPE elementType);

std::wstring ElementText(const VARIANT& element) {
  if (V_VT(&element) & VT_ARRAY) return ArrayText(V_ARRAY(&element), V_VT(&element) & VT_TYPEMASK);
  switch (V_VT(&element)) {
  case VT_I2:
  case VT_I4:
  case VT_R4:
  case VT_R8:
  case VT_CY:
  case VT_DATE:
  case VT_BOOL:
  case VT_BSTR:
    return TextForm(element);
  // A byte inside an array counts as a character code: 65 adds "A". Outside an array the same byte
  // goes through TextForm and adds "65".
  case VT_UI1:
    return std::wstring(1, static_cast<wchar_t>(V_UI1(&element)));
  default:
    return {};
  }
}

// The integers 1 and 2 become "[1|2]"; a null or empty array becomes "[]". An element that is
// itself an array comes back here through ElementText and keeps its own brackets.
std::wstring ArrayText(SAFEARRAY* array, VARTYPE elementType) {
  std::wstring text = L"[";
  LONG lower = 0, upper = -1;
  if (array && SafeArrayGetDim(array) >= 1 && SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) &&
      SUCCEEDED(SafeArrayGetUBound(array, 1, &upper))) {
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT element;
      VariantInit(&element);
      // For an array of VARIANTs the call fills in the whole element, type included. For other
      // arrays it delivers the bare value, so the type has to be set by hand.
      if (elementType == VT_VARIANT) {
        SafeArrayGetElement(array, &i, &element);
      } else {
        V_VT(&element) = elementType;
        // SafeArrayGetElement copies strings, interfaces and records: the VARIANT then owns them.
        if (FAILED(SafeArrayGetElement(array, &i, &V_UNION(&element, bVal)))) V_VT(&element) = VT_EMPTY;
      }
      if (i > lower) text += L'|';
      text += ElementText(element);
      VariantClear(&element);
    }
  }
  return text + L"]";
}

std::string ToCodePage(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures; the second fills a string of exactly that size.
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

} // namespace

std::wstring HardwareValueText(const VARIANT& value) {
  if (V_VT(&value) == VT_NULL || V_VT(&value) == VT_EMPTY) return {};
  if (V_VT(&value) & VT_ARRAY) return ArrayText(V_ARRAY(&value), V_VT(&value) & VT_TYPEMASK);
  return TextForm(value);
}

std::wstring Md5HexOfAscii(const std::string& bytes) {
  std::string ascii = bytes;
  for (char& c : ascii)
    if (static_cast<unsigned char>(c) > 127) c = '?';
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT opens the provider without a stored key container, which plain hashing
  // does not need.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return {};
  std::wstring hex;
  HCRYPTHASH hash = 0;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    BYTE digest[kMd5Bytes] = {};
    DWORD size = sizeof(digest);
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(ascii.data()), static_cast<DWORD>(ascii.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      static const wchar_t digits[] = L"0123456789abcdef";
      for (DWORD i = 0; i < size; ++i) {
        // High half first: the byte 0x3C adds "3", then "c".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return hex;
}

// The flags arrive in another order than the one in which the text is collected; Collect alone
// decides that order. With all four false nothing is queried and the hash is that of empty text.
THardwareId::THardwareId(bool baseBoard, bool processor, bool bios, bool operatingSystem)
    : baseBoard_(baseBoard ? FullMask(kBaseBoard) : 0), operatingSystem_(operatingSystem ? FullMask(kOperatingSystem) : 0),
      bios_(bios ? FullMask(kBios) : 0), processor_(processor ? FullMask(kProcessor) : 0) {
  Collect();
}

void THardwareId::Collect() {
  const std::pair<const TClassTable*, unsigned> classes[] = {
      {&kBaseBoard, baseBoard_}, {&kOperatingSystem, operatingSystem_}, {&kBios, bios_}, {&kProcessor, processor_}};
  for (const auto& [table, mask] : classes) {
    if (!mask) continue;
    std::vector<std::wstring> asked;
    for (size_t bit = 0; bit < table->Properties.size(); ++bit)
      if (mask & (1u << bit)) asked.push_back(table->Properties[bit]);
    std::vector<TWmiObject> objects;
    if (!WmiQuery().SelectAll(table->Name, asked, objects))
      throw EEngineError(std::wstring(L"WMI did not answer for ") + table->Name);
    // Values follow each other without a separator, and each instance WMI returns adds its own, so
    // a second processor lengthens the text.
    for (const TWmiObject& object : objects)
      for (const TVariant& value : object) text_ += ToCodePage(HardwareValueText(value.Get()));
  }
}

std::wstring THardwareId::GetHash() const { return Md5HexOfAscii(text_); }
