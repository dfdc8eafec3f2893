/*
 * Drives native operations on a worker thread and settles what happens when one fails or meets an
 * existing file. Run picks a replay, the queue or a single operation from Command and turns the
 * outcome into the engine's result code. Operations route each change through TryChange, which
 * loops on PromptNativeError, and ask PromptOverwrite before replacing a file. The policies live
 * in script variables, so an answer given for all carries over to later questions, and a cancel is
 * recorded in a variable as well as returned.
 */
#include "native/NativeWorker.h"

#include <commctrl.h>

#include <cwchar>

#include "foundation/Registry.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/SystemInfo.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "native/NativeArguments.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"
#include "system/SetupLog.h"

namespace {

constexpr const wchar_t* kPhaseErrorProcessor = L"Native Error Processor";
constexpr const wchar_t* kPhaseOverwriteProcessor = L"Native Overwrite Processor";
constexpr const wchar_t* kProgressVariable = L"NATIVE_PROGRESS";
constexpr const wchar_t* kProgressBackupVariable = L"NATIVE_PROGRESS_BACKUP";

// Text with anything left after the number counts as 0, so "12x" gives 0 and not 12.
int64_t TextToInt64(const std::wstring& text) {
  if (text.empty()) return 0;
  wchar_t* end = nullptr;
  long long value = wcstoll(text.c_str(), &end, 10);
  return end && *end == 0 ? value : 0;
}

bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

void SetGuarded(const wchar_t* name, const wchar_t* value, const wchar_t* phase) {
  SetVariableGuarded(name, value, phase);
}

} // namespace


void NativeLog(const std::wstring& line) { AppendInstallLogLine(line); }

// ---- the overwrite decision -------------------------------------------------

TOverwritePolicy GetOverwritePolicy() {
  // This switch outranks NATIVE_OVERWRITE, whose value is not even read when it is TRUE. Any text
  // other than ALWAYS or NEVER ends as the prompt policy.
  if (EqualsIgnoreCase(GetVariable(L"NATIVE_OVERWRITE_OLDER"), L"TRUE")) return TOverwritePolicy::kOlder;
  std::wstring overwrite = GetVariable(L"NATIVE_OVERWRITE");
  if (EqualsIgnoreCase(overwrite, L"ALWAYS")) return TOverwritePolicy::kAlways;
  if (EqualsIgnoreCase(overwrite, L"NEVER")) return TOverwritePolicy::kNever;
  return TOverwritePolicy::kPrompt;
}

// NEWER matters only to kAlways and to a silent kPrompt: both keep a target whose stamp is equal
// or later. kNever and kOlder decide without it.
TOverwriteDecision DecideOverwrite(TOverwritePolicy policy, bool newer, bool silent) {
  switch (policy) {
  case TOverwritePolicy::kNever:
    return TOverwriteDecision::kKeep;
  case TOverwritePolicy::kOlder:
    return TOverwriteDecision::kReplace;
  case TOverwritePolicy::kAlways:
    return newer ? TOverwriteDecision::kReplace : TOverwriteDecision::kKeep;
  case TOverwritePolicy::kPrompt:
    break;
  }
  if (silent) return newer ? TOverwriteDecision::kReplace : TOverwriteDecision::kKeep;
  return TOverwriteDecision::kAsk;
}

bool IsSourceStampNewer(const TFileStamp& source, const TFileStamp& existing) {
  if (source.HasVersion && existing.HasVersion) {
    for (int i = 0; i < 4; ++i)
      if (source.Version[i] != existing.Version[i]) return source.Version[i] > existing.Version[i];
    return false;
  }
  if (existing.HasVersion) return false;
  // Both stamps in DOS form: two seconds' resolution, as on FAT media.
  WORD sourceDate = 0, sourceTime = 0, existingDate = 0, existingTime = 0;
  // A missing date leaves both words at zero, so a dated source beats an undated target, and two
  // undated files compare as equal.
  if (source.HasDate) FileTimeToDosDateTime(&source.WriteTime, &sourceDate, &sourceTime);
  if (existing.HasDate) FileTimeToDosDateTime(&existing.WriteTime, &existingDate, &existingTime);
  // The date sits in the high word, so the time counts only between equal dates. Writes that fall
  // in the same two-second unit compare as equal, which is not newer.
  uint32_t s = (uint32_t(sourceDate) << 16) | sourceTime;
  uint32_t e = (uint32_t(existingDate) << 16) | existingTime;
  return s > e;
}

TFileStamp ReadFileStamp(const std::wstring& path) {
  TFileStamp stamp;
  TFileVersion version;
  if (GetFileVersionNumbers(path, version) &&
      (version.Major || version.Minor || version.Release || version.Build)) {
    stamp.HasVersion = true;
    stamp.Version[0] = static_cast<uint16_t>(version.Major);
    stamp.Version[1] = static_cast<uint16_t>(version.Minor);
    stamp.Version[2] = static_cast<uint16_t>(version.Release);
    stamp.Version[3] = static_cast<uint16_t>(version.Build);
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    stamp.HasDate = true;
    stamp.WriteTime = data.ftLastWriteTime;
  }
  return stamp;
}

std::wstring StampVersionText(const TFileStamp& stamp) {
  if (!stamp.HasVersion) return EngineMessage(emNoVersionInformation);
  return std::to_wstring(stamp.Version[0]) + L"." + std::to_wstring(stamp.Version[1]) + L"." +
         std::to_wstring(stamp.Version[2]) + L"." + std::to_wstring(stamp.Version[3]);
}

std::wstring StampDateText(const TFileStamp& stamp) {
  FILETIME local{};
  SYSTEMTIME time{};
  if (!stamp.HasDate || !FileTimeToLocalFileTime(&stamp.WriteTime, &local) || !FileTimeToSystemTime(&local, &time))
    return EngineMessage(emUnknownDate);
  wchar_t date[128] = {}, clock[128] = {};
  // If either half cannot be formatted the whole stamp reads as unknown, rather than showing a
  // date without its time.
  if (!GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 128) ||
      !GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, nullptr, clock, 128))
    return EngineMessage(emUnknownDate);
  return std::wstring(date) + L" " + clock;
}

// ---- the questions ----------------------------------------------------------

TFiveButtonAnswer AskFiveButtons(const std::wstring& text, const std::wstring& caption, bool error) {
  TTaskDialogLayout layout;
  layout.Caption = caption;
  layout.Content = text;
  layout.MainIcon = error ? TTaskDialogIcon::kError : TTaskDialogIcon::kWarning;
  layout.CommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON;
  layout.Buttons = {{kButtonNoToAll, L"No to All"}, {kButtonYesToAll, L"Yes to All"}};
  layout.DefaultButton = IDYES;
  TTaskDialogAnswer answer;
  bool shown = false;
  // The lambda fills locals by reference and they are read on the next lines, so this relies on
  // the call having finished when Synchronize returns.
  Application::Synchronize([&] { shown = UserDialogs().TaskDialog(WizardWindow(), layout, answer); });
  if (!shown) {
    // Without task dialogs the three-button box still gives Yes, No and Cancel.
    int box = 0;
    Application::Synchronize([&] {
      box = UserDialogs().ShowMessageBox(WizardWindow(), text, caption,
                                         MB_YESNOCANCEL | (error ? MB_ICONERROR : MB_ICONQUESTION));
    });
    answer.Button = box;
  }
  // The message box returns the same IDYES and IDNO as the task dialog, so one switch serves both.
  // Any other id, including the 0 of a box that failed to show, counts as Cancel.
  switch (answer.Button) {
  case IDYES:
    return TFiveButtonAnswer::kYes;
  case IDNO:
    return TFiveButtonAnswer::kNo;
  case kButtonNoToAll:
    return TFiveButtonAnswer::kNoToAll;
  case kButtonYesToAll:
    return TFiveButtonAnswer::kYesToAll;
  default:
    return TFiveButtonAnswer::kCancel;
  }
}

// ---- the thread -------------------------------------------------------------

TNativeThread::~TNativeThread() {
  // The cancel must come before the wait, or destruction would last as long as the running
  // operation. The wait belongs here because Execute uses this class's members, which are gone
  // once this destructor ends; an exception leaving it would end the process.
  RequestCancel();
  try {
    WaitFor();
  } catch (...) {
    // Raised again to the waiter already.
  }
}

bool TNativeThread::AddNativeProgress(const std::wstring& text, int64_t weight) {
  int64_t value = 0;
  {
    // The lock spans both the read and the write, so an addition made by another thread under the
    // same lock is not lost.
    TVariableLock hold(Variables());
    value = TextToInt64(GetVariable(kProgressVariable)) + weight;
    SetVariable(kProgressVariable, std::to_wstring(value), L"Native Progress");
  }
  int64_t total = NativeEngine().ProgressTotal;
  // A rollback runs the bar backwards: with a total of 100 and a counter of 30 it reports position
  // 70.
  int64_t position = Command == kNativeRollback ? total - value : value;
  // Report polls the cancel flag; a terminated thread stops too.
  bool stop = Report(text, position, total, 0);
  return !stop && !Terminated();
}

// There is one backup slot, so a second call replaces the first value. RestoreNativeProgress
// writes it back, which drops whatever AddNativeProgress has added since.
void TNativeThread::BackupNativeProgress() {
  TVariableLock hold(Variables());
  SetVariable(kProgressBackupVariable, GetVariable(kProgressVariable), L"Native Progress");
}

void TNativeThread::RestoreNativeProgress() {
  TVariableLock hold(Variables());
  SetVariable(kProgressVariable, GetVariable(kProgressBackupVariable), L"Native Progress");
}

// TRANSFERRED is a running total for one file: calls with 100 and then 250 return 100 and 150.
// ResetCopyCounters has to run before the next file, or its first delta is measured from the old
// total. With both flags off the stored total stays untouched.
int64_t TNativeThread::CopyDelta(int64_t transferred) {
  if (!BatchMode && !CopyProgress) return 0;
  int64_t delta = transferred - lastTransferred_;
  lastTransferred_ = transferred;
  return delta;
}

// There are three outcomes: TRUE aborts, FALSE with RETRY set repeats the change, and FALSE
// without it ignores the failure. The failure is logged before the policy is read, so ignored ones
// leave a trace too.
bool TNativeThread::PromptNativeError(const std::wstring& text, bool& retry, DWORD errorCode) {
  retry = false;
  NativeLog(L"        <NATIVE ERROR>");
  NativeLog(L"          < " + text + L" >");
  NativeLog(L"        </NATIVE ERROR>");
  (void)errorCode; // code 0 is a failure too: the text then says so generically
  std::wstring policy = GetVariable(L"NATIVE_ERROR");
  bool unattendedRetry = EqualsIgnoreCase(policy, L"RETRY");
  if (EqualsIgnoreCase(policy, L"ABORT")) {
    SetGuarded(L"QUIL_IsCancelled", L"TRUE", kPhaseErrorProcessor);
    return true;
  }
  if (EqualsIgnoreCase(policy, L"IGNORE")) return false;
  if (!unattendedRetry) {
    // Where nobody may be asked, the failure is ignored. A RETRY policy skips this block, so it is
    // honoured in a silent run as well.
    if (RunContext().Silent || TextToBool(GetVariable(L"ABORTEDONERROR"))) return false;
    TFiveButtonAnswer answer =
        AskFiveButtons(text + L"\r\r" + EngineMessage(emTryAgain), EngineMessage(emError), true);
    if (answer == TFiveButtonAnswer::kCancel) {
      SetGuarded(L"QUIL_IsCancelled", L"TRUE", kPhaseErrorProcessor);
      return true;
    }
    // Storing the answer in NATIVE_ERROR lets later failures skip the question. No to All then
    // ignores this failure, while Yes to All falls through to the counted retry below.
    if (answer == TFiveButtonAnswer::kNoToAll) SetGuarded(L"NATIVE_ERROR", L"IGNORE", kPhaseErrorProcessor);
    if (answer == TFiveButtonAnswer::kYesToAll) SetGuarded(L"NATIVE_ERROR", L"RETRY", kPhaseErrorProcessor);
    // A plain Yes tries again at once, without the pause and without using up one of the counted
    // retries.
    if (answer == TFiveButtonAnswer::kYes) {
      retry = true;
      return false;
    }
    if (answer != TFiveButtonAnswer::kYesToAll) return false;
  }
  // Retries nobody watches are bounded: a change that keeps failing aborts.
  if (++unattendedRetries_ > kMaxUnattendedRetries) {
    // With a limit of 5, the first five counted failures each earn a retry and the sixth ends
    // here. The counter is cleared so that the next failure starts from a full allowance.
    unattendedRetries_ = 0;
    NativeLog(L"          < retries exhausted >");
    SetGuarded(L"QUIL_IsCancelled", L"TRUE", kPhaseErrorProcessor);
    return true;
  }
  // A cancel during the pause aborts instead of starting another attempt.
  if (SleepOrCancel(kRetryDelayMs)) return true;
  retry = true;
  return false;
}

bool TNativeThread::PromptOverwrite(const std::wstring& source, const std::wstring& target, bool& overwrite) {
  // OVERWRITE stays TRUE when the target is missing or is a folder, so the caller simply goes
  // ahead without a question.
  overwrite = true;
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  TOverwritePolicy policy = GetOverwritePolicy();
  TFileStamp newStamp = ReadFileStamp(source), oldStamp = ReadFileStamp(target);
  bool newer = policy == TOverwritePolicy::kAlways || policy == TOverwritePolicy::kPrompt
                   ? IsSourceStampNewer(newStamp, oldStamp)
                   : false;
  TOverwriteDecision decision = DecideOverwrite(policy, newer, RunContext().Silent);
  if (decision != TOverwriteDecision::kAsk) {
    overwrite = decision == TOverwriteDecision::kReplace;
    // With the prompt policy this point is reached only in a silent run, so the log records a
    // decision the user was never shown.
    if (policy == TOverwritePolicy::kPrompt)
      NativeLog(L"          < " + std::wstring(overwrite ? L"replace older " : L"keep newer or equal ") + target +
                L" >");
    return false;
  }
  std::wstring text = target + L"\r\r" + EngineMessage(emOldFileVersion) + L" " + StampVersionText(oldStamp) + L"\r" +
                      EngineMessage(emOldFileDate) + L" " + StampDateText(oldStamp) + L"\r\r" +
                      EngineMessage(emNewFileVersion) + L" " + StampVersionText(newStamp) + L"\r" +
                      EngineMessage(emNewFileDate) + L" " + StampDateText(newStamp);
  TFiveButtonAnswer answer =
      AskFiveButtons(text + L"\r\r" + EngineMessage(emOverwriteQuestion), EngineMessage(emOverwrite), false);
  // The two answers for all settle this file here and are stored for later ones, where
  // GetOverwritePolicy picks them up. On a cancel OVERWRITE is FALSE as well.
  overwrite = answer == TFiveButtonAnswer::kYes || answer == TFiveButtonAnswer::kYesToAll;
  bool cancel = answer == TFiveButtonAnswer::kCancel;
  if (answer == TFiveButtonAnswer::kYesToAll) SetGuarded(L"NATIVE_OVERWRITE", L"ALWAYS", kPhaseOverwriteProcessor);
  if (answer == TFiveButtonAnswer::kNoToAll) SetGuarded(L"NATIVE_OVERWRITE", L"NEVER", kPhaseOverwriteProcessor);
  if (cancel) SetGuarded(L"QUIL_IsCancelled", L"TRUE", kPhaseErrorProcessor);
  return cancel;
}

bool TNativeThread::TryChange(const std::function<DWORD()>& attempt, const std::wstring& subject, bool& ignored) {
  ignored = false;
  // Each change starts with a full allowance of unattended retries, whatever earlier changes used
  // up.
  unattendedRetries_ = 0;
  for (;;) {
    DWORD code = attempt();
    if (code == 0) return true;
    // ERROR_GEN_FAILURE stands for "no system code", so its system text is skipped in favour of
    // the general message, as is an empty one.
    std::wstring reason = code == ERROR_GEN_FAILURE ? std::wstring() : SystemErrorMessage(code);
    if (reason.empty()) reason = EngineMessage(emGeneralSetupFailure);
    bool retry = false;
    if (PromptNativeError(reason + L"\r\r" + subject, retry, code)) return false;
    if (!retry) {
      // An ignored failure still returns TRUE so the operation carries on; callers that depend on
      // the change must check IGNORED.
      ignored = true;
      return true;
    }
  }
}

bool TNativeThread::WaitForChild(HANDLE process) {
  THoldsNothing idle(*this);
  // The wait has no time limit: it ends when the process exits or a cancel arrives. Any result but
  // the exit, a failed wait included, gives FALSE.
  return WaitOrCancel(process, INFINITE) == WAIT_OBJECT_0;
}

void TNativeThread::Execute() { Run(); }

void TNativeThread::Run() {
  TNativeEngineState& engine = NativeEngine();
  // Both flags are reset so that a second Run on the same object does not inherit them from the
  // first.
  BatchMode = false;
  CopyProgress = false;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    if (Command == kNativeUninstall || Command == kNativeRollback) {
      NativeLog(L"      <NATIVE " + Command + L">");
      // Replay reports and asks through these callbacks, so undoing shares the progress counter,
      // error policy and cancel handling of an install.
      engine.ResultCode = NativeUndo().Replay(
          Command == kNativeUninstall,
          [this](const std::wstring& text, int64_t weight) { return AddNativeProgress(text, weight); },
          [this](const std::wstring& text, DWORD code, bool& retry) { return PromptNativeError(text, retry, code); });
      NativeLog(L"      </NATIVE " + Command + L">");
    } else if (Command == kNativeDelayedInstall) {
      BatchMode = true;
      NativeLog(L"      <NATIVE DELAYEDINSTALL>");
      std::wstring savedBitness = GetBitnessMode();
      int64_t savedTotal = engine.ProgressTotal;
      // For the length of the batch the bar measures the queue alone; the previous total is put
      // back on every way out.
      engine.ProgressTotal = engine.QueueWeight;
      // Starting at 1 makes an empty queue a success.
      engine.ResultCode = 1;
      try {
        for (const auto& entry : engine.Queue) {
          // Each entry overwrites the thread's own command, so from here on only BatchMode tells
          // that a queue is running. Command keeps the last entry's value afterwards.
          Command = entry.Command;
          LineIndex = static_cast<int32_t>(TextToInt64(entry.LineIndex));
          Arguments = entry.Arguments;
          SetBitnessMode(entry.Bitness);
          if (!ExecuteNativeOperation(*this)) {
            // The first operation that returns FALSE ends the batch, and the entries after it are
            // not run.
            engine.ResultCode = 0;
            break;
          }
        }
      } catch (...) {
        // Bitness mode and total are restored before the exception goes on to the outer handlers,
        // which turn it into result -1.
        SetBitnessMode(savedBitness);
        engine.ProgressTotal = savedTotal;
        throw;
      }
      SetBitnessMode(savedBitness);
      engine.ProgressTotal = savedTotal;
      if (engine.ResultCode == 1) NativeLog(L"      </NATIVE DELAYEDINSTALL>");
    } else {
      NativeLog(L"      <NATIVE INSTALL>");
      // Result 1 means the operation reached its end, 0 that it stopped early, and -1, set below,
      // that an exception ended it.
      engine.ResultCode = ExecuteNativeOperation(*this) ? 1 : 0;
      NativeLog(L"      </NATIVE INSTALL>");
    }
  } catch (const ENativeLogDamaged& e) {
    // The logs were left as they are; the message names the log and its line.
    NativeLog(L"        < " + e.Message() + L" >");
    engine.ResultCode = -1;
    engine.ResultText = e.Message();
  } catch (const std::exception& e) {
    // The exception's own text goes to the log only; the result text carries the general message.
    NativeLog(L"        < " + ExceptionMessage(e) + L" >");
    engine.ResultCode = -1;
    engine.ResultText = EngineMessage(emGeneralSetupFailure);
  }
  // Only a successful CoInitializeEx may be balanced, and that includes S_FALSE for a thread
  // already initialised. After a failure this call would undo someone else's initialisation.
  if (SUCCEEDED(com)) CoUninitialize();
}
