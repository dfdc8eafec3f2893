/*
 * Supplies the engine's message texts by line number, from built-in English defaults that a
 * language file can replace, and builds the wizard caption. Loading a file resolves the configured
 * precedence to a language id, turns the id into a language name and picks the block under that
 * name, or the file's first block when none matches. The chosen texts go into the Lines of
 * MessageTexts(), which EngineMessage reads; while Lines is empty, the defaults answer. Questions
 * about the Windows languages go through ILanguageSystem, whose implementation here calls the
 * system.
 */
#include "foundation/EngineMessages.h"

#include <windows.h>

#include <array>
#include <vector>

#include "foundation/EngineMessagesRes.h"
#include "foundation/Seam.h"
#include "foundation/Utf8Text.h"

namespace {

// The position is the line number, with entry 0 as a filler: entry 8 is "MB". Neighbouring
// literals without a comma between them form one entry, so a comma added or lost shifts the
// messages after it. A list that is too short still compiles, but ends in null pointers that
// MakeDefaults cannot turn into strings.
constexpr const wchar_t* kEnglishDefaults[kLanguageBlockLines + 1] = {
    L"",
    L"Please install the common controls update from Microsoft before attempting to install this product.",
    L"Setup resource not found",
    L"Setup resource decompression failure",
    L"Setup database not found",
    L"Runtime error in install: ",
    L"bytes",
    L"KB",
    L"MB",
    L"Attempting to get value of undefined variable ",
    L"Attempting to set value of undefined variable ",
    L"Copying: ",
    L"Unable to copy installation data to local folders",
    L"Downloading Web Media: ",
    L"Unable to download installation data from the web",
    L"Extracting Web Media: ",
    L"Unable to extract installation data downloaded from the web",
    L"Please locate your original setup sources to continue operation",
    L"Original setup sources required to complete operation, sources not found",
    L"General setup failure",
    L"Runtime error in setup script:",
    L"% complete",
    L"bytes received",
    L"Kestrune Wizard",
    L"Kestrune is preparing the Kestrune Wizard which will install this application. Please wait.",
    L"Retry Download?",
    L"Downloading of installation data from the web has failed. Would you like to try again?",
    L" Proxy Information (optional) ",
    L"Proxy &Server:",
    L"Proxy &Port:",
    L"If you choose No, setup will exit. However, you will be able to resume your download from where it left "
    L"off when you re-run setup.",
    L"&Yes",
    L"&No",
    L"Retry Extraction?",
    L"Extraction of installation data downloaded from the web has failed. What would you like to do?",
    L"&Download a fresh copy of the installation data.",
    L"Try to &extract the existing download data again.",
    L"If you choose Cancel, setup will exit. Your existing download data will be preserved.",
    L"&OK",
    L"&Cancel",
    L"Are you sure you want to cancel?",
    L"Proxy &User:",
    L"Proxy Pass&word:",
    L"Fatal Error",
    L"Error",
    L"Warning",
    L"Message",
    L"Files in Use",
    L"Out of Disk Space",
    L"Downloading of installation data from the web has failed. Please make sure you are connected to the "
    L"Internet.",
    L"Would you like to:",
    L"Try to &resume the broken download?",
    L"Download a &new copy of the data instead?",
    L"If you choose Cancel, setup will exit. However, you will be able to resume your download from where it left "
    L"off when you re-run setup.",
    L"",
    L"Locating resource",
    L"Connecting to",
    L"Redirecting to",
    L"Beginning data transfer",
    L"Transferring data",
    L"Finishing data transfer",
    L"Beginning component download",
    L"Installing components",
    L"Finishing component download",
    L"Resuming broken download",
    L"Requesting data",
    L"CLASSID available",
    L"Download data recognized",
    L"Saving download information",
    L"Beginning synchronous operation",
    L"Finishing synchronous operation",
    L"Beginning data upload",
    L"Uploading data",
    L"Finishing data upload",
    L"Protocol CLASSID",
    L"Encoding",
    L"Download data recognized and verified",
    L"Class install location",
    L"Decoding",
    L"Loading data handler",
    L"Content disposition attach",
    L"Download data filtered",
    L"CLSID can instantiate",
    L"COM services unavailable",
    L"Direct bind",
    L"Unrecognized download data",
    L"Detecting proxy information",
    L"Accept ranges",
    L"A previously executed setup still has pending operations on the system. Please restart your computer "
    L"before attempting to install this product.",
    L"Select Setup Language",
    L"Please select the language to use during the installation:",
    // 91 to 111: read and ignored.
    L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"",
    L"Unable to play Flash movie",
    L"Will be &installed on local hard drive",
    L"&Entire feature will be installed on local hard drive",
    L"Entire feature will be &unavailable",
    L"Setup cancelled",
    L"Would you like to try again?",
    L"Unable to create shortcut",
    L"Old file date: ",
    L"Old file version: ",
    L"New file date: ",
    L"New file version: ",
    L"Overwrite",
    L"Would you like to overwrite this file?",
    L"<unknown date>",
    L"<no version information>",
};

using TMessageTable = std::array<std::wstring, kLanguageBlockLines + 1>;

TMessageTable MakeDefaults() {
  TMessageTable table;
  for (int i = 0; i <= kLanguageBlockLines; ++i) table[static_cast<size_t>(i)] = kEnglishDefaults[i];
  return table;
}

// Built on first use and kept until the process ends, so references to its strings stay valid.
const TMessageTable& EnglishDefaults() {
  static const TMessageTable defaults = MakeDefaults();
  return defaults;
}

// A named object, because EngineMessage and EnglishDefaultMessage return references and need
// something lasting for lines that carry no message.
const std::wstring kNoText;
// Starts with a space because it is joined directly to the product name.
const wchar_t* const kWizardSuffixDefault = L" Wizard";

// Line numbers start at 1. The ignored range counts as no message, so setting such a line does
// nothing and reading it gives an empty text.
bool IsMessageLine(int line) {
  return line >= 1 && line <= kLanguageBlockLines && (line < kFirstIgnoredLine || line > kLastIgnoredLine);
}

// One block of up to 126 lines; lines that the file lacks keep the English
// default, so a cut-short file never shows blank boxes.
TMessageTable ReadBlock(TUtf8Lines& in) {
  TMessageTable block = MakeDefaults();
  std::wstring line;
  for (int n = 1; n <= kLanguageBlockLines; ++n) {
    if (!in.ReadLine(line)) break;
    // Ignored lines are still read, which keeps the count in step with the file. A line that is
    // present but empty does replace the default.
    if (IsMessageLine(n)) block[static_cast<size_t>(n)] = line;
  }
  return block;
}

struct TLanguageEntry {
  uint32_t Lcid;
  const wchar_t* Name;
};

// The names serve both to look up an id and to find a block in a language file, so changing one
// also changes the heading that is searched for.
constexpr TLanguageEntry kLanguages[] = {
    {1025, L"Arabic"},         {1027, L"Catalan"},           {1028, L"Chinese (Taiwan)"},
    {2052, L"Chinese (PRC)"},  {1029, L"Czech"},             {1030, L"Danish"},
    {1031, L"German"},         {1032, L"Greek"},             {1033, L"English"},
    {3082, L"Spanish"},        {1061, L"Estonian"},          {1035, L"Finnish"},
    {1036, L"French"},         {1037, L"Hebrew"},            {1038, L"Hungarian"},
    {1040, L"Italian"},        {1041, L"Japanese"},          {1042, L"Korean"},
    {1063, L"Lithuanian"},     {1062, L"Latvian"},           {1043, L"Dutch"},
    {1044, L"Norwegian"},      {1045, L"Polish"},            {1046, L"Portuguese (Brazil)"},
    {2070, L"Portuguese (Portugal)"}, {1048, L"Romanian"},   {1049, L"Russian"},
    {1050, L"Croatian"},       {1051, L"Slovak"},            {1053, L"Swedish"},
    {1054, L"Thai"},           {1055, L"Turkish"},           {1060, L"Slovenian"},
    {1066, L"Vietnamese"},     {1069, L"Basque"},
};
constexpr uint32_t kEnglishLcid = 1033;

// Changes only a to z, so the result does not depend on the user's locale; other letters must
// match exactly.
std::wstring UpperAscii(const std::wstring& text) {
  std::wstring out(text);
  for (auto& c : out)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return out;
}

class TRealLanguageSystem : public ILanguageSystem {
public:
  uint32_t SystemDefaultUILanguage() override { return GetSystemDefaultUILanguage(); }
  uint32_t UserDefaultUILanguage() override { return GetUserDefaultUILanguage(); }

  bool SystemPreferredUILanguage(uint32_t& lcid) override {
    // Looked up at run time: the call exists from Windows 6.0 on.
    using TGetPreferred = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto get = kernel ? reinterpret_cast<TGetPreferred>(GetProcAddress(kernel, "GetSystemPreferredUILanguages"))
                      : nullptr;
    if (!get) return false;
    ULONG count = 0, size = 0;
    // The first call, without a buffer, only asks for the size; the second fills the buffer.
    if (!get(MUI_LANGUAGE_ID, &count, nullptr, &size) || size == 0) return false;
    std::vector<wchar_t> buffer(size);
    if (!get(MUI_LANGUAGE_ID, &count, buffer.data(), &size) || count == 0 || buffer[0] == L'\0') return false;
    uint32_t value = 0;
    // With MUI_LANGUAGE_ID the list holds ids as hexadecimal text, each ended by a null, so the
    // loop reads just the first one. "0409" runs through 0, 4, 0x40 and 0x409, which is 1033.
    for (const wchar_t* p = buffer.data(); *p; ++p) {
      int digit = (*p >= L'0' && *p <= L'9')   ? *p - L'0'
                  : (*p >= L'a' && *p <= L'f') ? *p - L'a' + 10
                  : (*p >= L'A' && *p <= L'F') ? *p - L'A' + 10
                                               : -1;
      // Tested before the multiplication: a value up to 0xFFFFFF still fits 32 bits after one more
      // digit. On failure LCID keeps what the caller had in it.
      if (digit < 0 || value > 0xFFFFFFu) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    lcid = value;
    return true;
  }

  std::wstring LocaleEnglishLanguage(uint32_t lcid) override {
    wchar_t name[128] = {};
    // An id that Windows does not know gives an empty name, which later matches no table entry and
    // ends up as English.
    if (GetLocaleInfoW(lcid, LOCALE_SENGLANGUAGE, name, static_cast<int>(std::size(name))) <= 0) return {};
    return name;
  }
};

TRealLanguageSystem realLanguageSystem;

} // namespace

// The reference points into the current texts, so it must not be kept across a language load,
// which replaces them.
const std::wstring& EngineMessage(int line) {
  if (!IsMessageLine(line)) return kNoText;
  const std::vector<std::wstring>& lines = MessageTexts().Lines;
  return lines.empty() ? EnglishDefaults()[static_cast<size_t>(line)] : lines[static_cast<size_t>(line)];
}

void SetEngineMessage(int line, const std::wstring& text) {
  if (!IsMessageLine(line)) return;
  std::vector<std::wstring>& lines = MessageTexts().Lines;
  // The full set of defaults is copied in before the first change. Otherwise the index below would
  // run past an empty list, and EngineMessage would find no text for the other lines.
  if (lines.empty()) lines.assign(EnglishDefaults().begin(), EnglishDefaults().end());
  lines[static_cast<size_t>(line)] = text;
}


// Gives the built-in text even when a language file or SetEngineMessage has replaced it.
const std::wstring& EnglishDefaultMessage(int line) {
  if (!IsMessageLine(line)) return kNoText;
  return EnglishDefaults()[static_cast<size_t>(line)];
}

void LoadLanguageText(const std::string& bytes, const std::wstring& targetLanguage) {
  // Translators edit these files by hand: a stray byte shows as a replacement
  // character rather than losing the whole language.
  TUtf8Lines in(bytes, TBrokenUtf8::Replace);
  TMessageTable chosen = ReadBlock(in);
  // Only the block of the target language replaces the first one: without it,
  // nothing else was asked for.
  std::wstring target = UpperAscii(targetLanguage);
  std::wstring name;
  while (in.ReadLine(name)) {
    // Read even when the name does not match, because that is what moves the reader on to the next
    // name.
    TMessageTable block = ReadBlock(in);
    if (UpperAscii(name) == target) {
      chosen = std::move(block);
      // If a name occurs twice, the first block with it is used.
      break;
    }
  }
  // The list keeps the unused entry 0, so line numbers index it directly. Empty input still fills
  // it, with the English defaults.
  MessageTexts().Lines.assign(std::make_move_iterator(chosen.begin()), std::make_move_iterator(chosen.end()));
}

void LoadLanguageFile(const std::wstring& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes))
    throw ELanguageFileError("Cannot open file \"" + WideToUtf8Lenient(path) + "\"");
  // The id is turned into a name because blocks are headed by names, not numbers.
  LoadLanguageText(bytes, LcidToLanguageName(ResolveLanguageId(MessageContext().LocalizationPrecedence)));
}

std::wstring LanguageNameToLcidText(const std::wstring& name) {
  std::wstring upper = UpperAscii(name);
  // Accepts this spelling of the two Portuguese names as well, by mapping it to the one in the
  // table.
  if (upper == L"PORTUGESE (BRAZIL)") upper = L"PORTUGUESE (BRAZIL)";
  if (upper == L"PORTUGESE (PORTUGAL)") upper = L"PORTUGUESE (PORTUGAL)";
  for (const auto& entry : kLanguages)
    if (UpperAscii(entry.Name) == upper) return std::to_wstring(entry.Lcid);
  // An unknown name gives the same answer as English, so a caller cannot tell the two apart. The
  // result is always a decimal number, which is why callers can convert it without a check.
  return std::to_wstring(kEnglishLcid);
}

std::wstring LcidToLanguageName(uint32_t lcid) {
  for (const auto& entry : kLanguages)
    if (entry.Lcid == lcid) return entry.Name;
  // An id outside the table is tried by its plain language name: 3079, German as used in Austria,
  // is named "German", which maps to 1031 and so to the table's German entry.
  std::wstring viaLocale = LanguageNameToLcidText(LanguageSystem().LocaleEnglishLanguage(lcid));
  uint32_t mapped = static_cast<uint32_t>(std::stoul(viaLocale));
  if (mapped != kEnglishLcid)
    for (const auto& entry : kLanguages)
      if (entry.Lcid == mapped) return entry.Name;
  return L"English";
}

// Letter case in PRECEDENCE does not matter. An empty or unknown word falls through to the
// configured OwnLanguage, and an unknown name there becomes 1033.
uint32_t ResolveLanguageId(const std::wstring& precedence) {
  std::wstring upper = UpperAscii(precedence);
  ILanguageSystem& system = LanguageSystem();
  if (upper == L"INSTALL") return system.SystemDefaultUILanguage();
  if (upper == L"SYSTEM") {
    uint32_t lcid = 0;
    // Falls back to the install language when the call does not exist on this Windows or gives no
    // usable id.
    if (system.SystemPreferredUILanguage(lcid)) return lcid;
    return system.SystemDefaultUILanguage();
  }
  if (upper == L"USER") return system.UserDefaultUILanguage();
  return static_cast<uint32_t>(std::stoul(LanguageNameToLcidText(MessageContext().OwnLanguage)));
}

// The seam starts out with the implementation that asks Windows.
TLanguageSystemSeam::TLanguageSystemSeam() : TSeam(realLanguageSystem) {}
ILanguageSystem& LanguageSystem() { return LanguageSystemSeam().Get(); }
ILanguageSystem* BindLanguageSystem(ILanguageSystem* system) { return LanguageSystemSeam().Bind(system); }

std::wstring WizardSuffixText(void* module) {
  // A null MODULE means the executable that started the process.
  HINSTANCE instance = module ? static_cast<HINSTANCE>(module) : GetModuleHandleW(nullptr);
  const wchar_t* text = nullptr;
  // Length 0 asks for a read-only pointer into the resource itself.
  int length = LoadStringW(instance, IDS_WIZARD_SUFFIX, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return kWizardSuffixDefault;
  // The text inside the resource need not end in a null, so the length decides where it stops.
  return std::wstring(text, static_cast<size_t>(length));
}

std::wstring GetWizardCaption() {
  const TMessageContext& context = MessageContext();
  // With the flag set the title stands alone, even when it is empty.
  if (context.LogoFlag) return context.CaptionTitle;
  std::wstring wizard = std::wstring(kProductName) + WizardSuffixText();
  if (context.CaptionTitle.empty()) return wizard;
  // A title of "Demo" gives "Demo - " followed by the product name and the suffix.
  return context.CaptionTitle + L" - " + wizard;
}

// The part that GetWizardCaption puts after a title, separator included; it looks at neither the
// title nor LogoFlag.
std::wstring GetWizardCaptionSuffix() { return std::wstring(L" - ") + kProductName + WizardSuffixText(); }
