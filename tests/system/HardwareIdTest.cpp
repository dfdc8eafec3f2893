/*
 * Checks how a hardware id is made: WMI values are turned into text, the texts of the selected
 * classes are strung together, and the MD5 of that text is the hash. The conversion and the digest
 * are tested alone first, then the whole path over a fake WMI. The fake has to be bound before an
 * id is constructed, because the constructor does the querying.
 */
#include <gtest/gtest.h>

#include "fakes/WmiFake.h"
#include "foundation/Errors.h"
#include "system/HardwareId.h"

namespace {

TFakeWmi::TObject Object(std::initializer_list<std::pair<const std::wstring, TVariant>> values) { return values; }

} // namespace

TEST(HardwareId, Md5OfAsciiText) {
  struct Case {
    std::string text;
    const wchar_t* digest;
  } cases[] = {
      {"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      // Bytes above 127 count as "?".
      {"caf\xE9", L"333027b148fc48b3494f9b895f9c857a"},
      {"caf?", L"333027b148fc48b3494f9b895f9c857a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Md5HexOfAscii(c.text), c.digest);
  }
}

TEST(HardwareId, ValueTexts) {
  TVariant byteArray;
  {
    // Two bytes with lower bound 0. SafeArrayPutElement copies what it is pointed to, so the local
    // variables are enough.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 2);
    LONG i = 0;
    BYTE a = 'A', b = 'B';
    SafeArrayPutElement(array, &i, &a);
    i = 1;
    SafeArrayPutElement(array, &i, &b);
    // Type and pointer belong together: with both set the variant holds the array, and it is not
    // destroyed here.
    V_VT(&byteArray.Get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(&byteArray.Get()) = array;
  }
  struct Case {
    const char* name;
    TVariant value;
    std::wstring text;
  } cases[] = {
      {"null gives nothing", TVariant::Null(), L""},
      {"text as it is", TVariant::Text(L"BIOS 1.0"), L"BIOS 1.0"},
      {"integer in decimal", TVariant::Integer(-42), L"-42"},
      {"array of texts", TVariant::TextArray({L"LENOVO - 1", L"Ver 2"}), L"[LENOVO - 1|Ver 2]"},
      {"empty array", TVariant::TextArray({}), L"[]"},
      {"bytes as characters", byteArray, L"[A|B]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HardwareValueText(c.value.Get()), c.text);
  }
}

TEST(HardwareId, CollectsSelectedClassesInTheirOrder) {
  TFakeWmi wmi;
  // The parts follow one another without a separator and a null adds nothing: BB1, Maker, P and
  // the null Model give BB1MakerP.
  wmi.classes[L"Win32_BaseBoard"] = {Object({{L"SerialNumber", TVariant::Text(L"BB1")},
                                             {L"Manufacturer", TVariant::Text(L"Maker")},
                                             {L"Product", TVariant::Text(L"P")},
                                             {L"Model", TVariant::Null()}})};
  wmi.classes[L"Win32_OperatingSystem"] = {Object({{L"BuildNumber", TVariant::Text(L"19045")},
                                                   {L"Version", TVariant::Text(L"10.0.19045")}})};
  wmi.classes[L"Win32_BIOS"] = {Object({{L"BIOSVersion", TVariant::TextArray({L"v1", L"v2"})},
                                        {L"Manufacturer", TVariant::Text(L"B\u00E9")}})};
  wmi.classes[L"Win32_Processor"] = {Object({{L"Name", TVariant::Text(L"cpu")}, {L"ProcessorId", TVariant::Text(L"A")}}),
                                     Object({{L"Name", TVariant::Text(L"cpu")}, {L"ProcessorId", TVariant::Text(L"B")}})};
  TWmiBinding bind(&wmi);
  // The flags stand in the order of the constructor's arguments, which is not the order of the
  // text. The % marks the place of the accented character and is replaced before comparing.
  struct Case {
    const char* name;
    bool baseBoard, processor, bios, os;
    std::string text;
  } cases[] = {
      {"nothing asked", false, false, false, false, ""},
      {"base board", true, false, false, false, "BB1MakerP"},
      // Base board, operating system, BIOS, processor, whatever the argument order.
      {"all", true, true, true, true, "BB1MakerP1904510.0.19045[v1|v2]B%cpuAcpuB"},
      {"two processors in enumeration order", false, true, false, false, "cpuAcpuB"},
  };
  // A character outside ASCII takes as many "?" as the system code page needs bytes for it.
  const int accentBytes = WideCharToMultiByte(CP_ACP, 0, L"\u00E9", 1, nullptr, 0, nullptr, nullptr);
  // Not const, because the placeholder is replaced in the case itself.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (size_t at = c.text.find('%'); at != std::string::npos) c.text.replace(at, 1, std::string(accentBytes, '?'));
    THardwareId id(c.baseBoard, c.processor, c.bios, c.os);
    std::string ascii = id.CollectedText();
    // The collected text still holds the raw bytes, so they are masked here as the digest does it.
    // The cast is needed where char is signed, as such a byte would be negative and never above
    // 127.
    for (char& ch : ascii)
      if (static_cast<unsigned char>(ch) > 127) ch = '?';
    EXPECT_EQ(ascii, c.text);
    EXPECT_EQ(id.GetHash(), Md5HexOfAscii(c.text));
  }
  THardwareId none(false, false, false, false);
  EXPECT_EQ(none.GetHash(), L"d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HardwareId, WmiFailureRaises) {
  TFakeWmi wmi;
  wmi.failQueries = true;
  TWmiBinding bind(&wmi);
  // The failure shows in the constructor itself. With no class selected nothing is queried, so the
  // same broken WMI goes unnoticed.
  EXPECT_THROW(THardwareId(false, true, false, false), EEngineError);
  EXPECT_NO_THROW(THardwareId(false, false, false, false));
}
