#pragma once
// The engine's own texts (English defaults, replaced from a language file),
// the language-name and LCID tables, and the wizard caption.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Seam.h"

// Lines of a language block; a message's number is its line in the block.
inline constexpr int kLanguageBlockLines = 126;
// Lines 91 to 111 of a block are read and ignored.
inline constexpr int kFirstIgnoredLine = 91;
inline constexpr int kLastIgnoredLine = 111;

enum TEngineMessage : int {
  emCommonControlsUpdate = 1,
  emSetupResourceNotFound = 2,
  emSetupResourceDecompressionFailure = 3,
  emSetupDatabaseNotFound = 4,
  emRuntimeErrorInInstall = 5,
  emBytes = 6,
  emKB = 7,
  emMB = 8,
  emGetUndefinedVariable = 9,
  emSetUndefinedVariable = 10,
  emCopying = 11,
  emUnableToCopyData = 12,
  emDownloadingWebMedia = 13,
  emUnableToDownloadData = 14,
  emExtractingWebMedia = 15,
  emUnableToExtractData = 16,
  emLocateOriginalSources = 17,
  emOriginalSourcesNotFound = 18,
  emGeneralSetupFailure = 19,
  emRuntimeErrorInScript = 20,
  emPercentComplete = 21,
  emBytesReceived = 22,
  emWizardName = 23,
  emPreparingWizard = 24,
  emRetryDownloadCaption = 25,
  emRetryDownloadQuestion = 26,
  emProxyInformation = 27,
  emProxyServer = 28,
  emProxyPort = 29,
  emRetryDownloadNoHint = 30,
  emYes = 31,
  emNo = 32,
  emRetryExtractionCaption = 33,
  emRetryExtractionQuestion = 34,
  emDownloadFreshCopy = 35,
  emExtractAgain = 36,
  emRetryExtractionCancelHint = 37,
  emOK = 38,
  emCancel = 39,
  emConfirmCancel = 40,
  emProxyUser = 41,
  emProxyPassword = 42,
  emFatalError = 43,
  emError = 44,
  emWarning = 45,
  emMessage = 46,
  emFilesInUse = 47,
  emOutOfDiskSpace = 48,
  emDownloadFailedConnected = 49,
  emWouldYouLikeTo = 50,
  emResumeDownload = 51,
  emDownloadNewCopy = 52,
  emResumeCancelHint = 53,
  emDownloadStatusFirst = 54, // status code 0; codes 0 to 33 follow in order
  emDownloadStatusLast = 87,
  emPendingOperations = 88,
  emSelectLanguageCaption = 89,
  emSelectLanguagePrompt = 90,
  emFlashFailed = 112,
  emFeatureLocal = 113,
  emFeatureEntireLocal = 114,
  emFeatureUnavailable = 115,
  emSetupCancelled = 116,
  emTryAgain = 117,
  emUnableToCreateShortcut = 118,
  emOldFileDate = 119,
  emOldFileVersion = 120,
  emNewFileDate = 121,
  emNewFileVersion = 122,
  emOverwrite = 123,
  emOverwriteQuestion = 124,
  emUnknownDate = 125,
  emNoVersionInformation = 126,
};

inline constexpr const wchar_t* kProductName = L"Kestrune";

// Text of message LINE (1..126); empty for an ignored or unknown line.
const std::wstring& EngineMessage(int line);
void SetEngineMessage(int line, const std::wstring& text);
const std::wstring& EnglishDefaultMessage(int line);

// The run's message texts (foundation/FoundationRun.h): indexed by line,
// empty until a language is loaded or a text set (the English defaults).
struct TMessageTexts {
  std::vector<std::wstring> Lines;
};
TMessageTexts& MessageTexts();

// What the caption and the language choice read: the start-up sets the
// languages from the script data, the main loop copies TITLE and QUILLOGO.
struct TMessageContext {
  std::wstring CaptionTitle;
  bool LogoFlag = false;
  std::wstring OwnLanguage;            // the setup's default language name
  std::wstring LocalizationPrecedence; // "#LOCALIZATION_PRECEDENCE#"
};
TMessageContext& MessageContext();

class ELanguageFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads a language file: the unnamed first block always, then the block
// named after the language that LocalizationPrecedence selects. Raises
// ELanguageFileError when the file cannot be read.
void LoadLanguageFile(const std::wstring& path);
// The same over file contents, for a given target language name.
void LoadLanguageText(const std::string& bytes, const std::wstring& targetLanguage);

std::wstring LanguageNameToLcidText(const std::wstring& name);
std::wstring LcidToLanguageName(uint32_t lcid);
uint32_t ResolveLanguageId(const std::wstring& precedence);

// What the language choice asks of the system; tests bind a fake.
class ILanguageSystem {
public:
  virtual ~ILanguageSystem() = default;
  virtual uint32_t SystemDefaultUILanguage() = 0;
  // First system preferred UI language; FALSE before Windows 6.0 or on failure.
  virtual bool SystemPreferredUILanguage(uint32_t& lcid) = 0;
  virtual uint32_t UserDefaultUILanguage() = 0;
  // English name of the locale's language ("German" for 2055); empty when unknown.
  virtual std::wstring LocaleEnglishLanguage(uint32_t lcid) = 0;
};
// The run's binding (foundation/FoundationRun.h); made bound to the real language queries.
struct TLanguageSystemSeam : TSeam<ILanguageSystem> {
  TLanguageSystemSeam();
};
TLanguageSystemSeam& LanguageSystemSeam();
ILanguageSystem& LanguageSystem();
// nullptr binds the real system again; returns the previous binding.
ILanguageSystem* BindLanguageSystem(ILanguageSystem* system);

// The title, " - " and "Kestrune Wizard"; without a title "Kestrune Wizard";
// with the logo flag the title alone.
std::wstring GetWizardCaption();
// " - Kestrune Wizard", what dialogs append to a title.
std::wstring GetWizardCaptionSuffix();
// " Wizard" from the string resources of MODULE (nullptr: the engine itself),
// the built-in text when the module has none.
std::wstring WizardSuffixText(void* module = nullptr);
