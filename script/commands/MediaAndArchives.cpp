// Web media, download engine, 7-Zip archive and code-signature commands.
#include <algorithm>

#include "dialogs/DialogHost.h"
#include "foundation/Errors.h"
#include "foundation/PathUtils.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "script/BitnessBracket.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "script/WebMedia.h"
#include "script/WorkerWait.h"
#include "system/ArchiveLibrary.h"
#include "system/ArchiveWorkers.h"
#include "system/CodeSignature.h"

namespace {

// The phase text is handed to the worker wait. Testing an archive uses the extract phase too.
constexpr const wchar_t* kExtractPhase = L"Cancel at Extract-7Zip Time";
constexpr const wchar_t* kCompressPhase = L"Cancel at Compress-7Zip Time";
constexpr const wchar_t* kDeletePhase = L"Cancel at Delete-7Zip Time";
constexpr const wchar_t* kSuccess = L"SUCCESS";
// List and error share one result variable, and this prefix tells them apart: an error text "bad
// file" arrives as "#ERROR\bad file".
constexpr const wchar_t* kListErrorPrefix = L"#ERROR\\";
constexpr const wchar_t* kAskSigner = L"?";
constexpr const wchar_t* kSupportFolderPrefix = L"$SUPPORTDIR$\\";
constexpr const wchar_t* kArchiveExtension = L".7zip";

std::wstring PathExpanded(const TCall& call, int n) { return ExpandPathVariables(ExpandVariables(call.Param(n))); }

// Runs an archive worker the way every archive command does: redirection off,
// the wait, then "SUCCESS" or the error text in the result variable.
void RunArchiveCommand(const TCall& call, TArchiveWorker& worker, const std::wstring& phase, int resultParam) {
  // Declared first so that it stays in force through the wait and the reading of the worker's
  // result.
  TBitnessBracket redirection(true, false);
  worker.NotifyWindow = DialogHost().ShownWindow;
  // When the wait reports false, the result variable is left untouched and keeps its earlier
  // value.
  if (!RunCommandWorker(worker, TWatchdogKind::kRearming, phase)) return;
  std::wstring result = call.Param(resultParam);
  // The variable is optional; without one the outcome is dropped and a failed worker goes
  // unreported here.
  if (result.empty()) return;
  call.SetResult(result, worker.Success() ? std::wstring(kSuccess) : worker.ErrorText());
}

// Fills the shared web media context and fetches nothing itself. Each call replaces the mirrors,
// archive path and password of the block before it.
void CmdWebMediaBlock(const TCall& call) {
  TWebMediaContext& media = WebMedia();
  std::wstring name = call.Param(1);
  media.Mirrors = SplitMirrorList(call.Expanded(2));
  media.ArchivePath = JoinSafeFileName(RunContext().DataDir, name, kArchiveExtension);
  std::wstring stored = ProtectedValueLookup(name);
  // A block without a value under its own name falls back to the common "offline" entry. If that
  // is empty too, the password stays empty.
  if (stored.empty()) stored = ProtectedValueLookup(L"offline");
  try {
    media.Password = stored.empty() ? std::wstring() : DescrambleValue(stored);
  } catch (const std::exception&) {
    // A value that cannot be descrambled does not stop the script; clearing also removes the
    // password left by an earlier block.
    media.Password.clear();
  }
}

void CmdUseDownloadEngine(const TCall& call) {
  TWebMediaContext& media = WebMedia();
  // An empty first parameter switches the plug-in off by clearing both fields, so no old
  // parameters outlast their DLL.
  if (call.Param(1).empty()) {
    media.PluginDll.clear();
    media.PluginParameters.clear();
    return;
  }
  // The prefix is added before expanding so that its own variable is resolved along with those in
  // parameter 3.
  media.PluginDll = ExpandPathVariables(ExpandVariables(kSupportFolderPrefix + call.Param(3)));
  media.PluginParameters = PathExpanded(call, 2);
}

void CmdExtract7Zip(const TCall& call) {
  TDirectExtractMedia worker;
  worker.ArchivePath = PathExpanded(call, 1);
  worker.TargetFolder = PathExpanded(call, 2);
  // Passwords have their variables expanded but skip the path expansion that the file parameters
  // get.
  worker.Password = call.Expanded(4);
  worker.OverwriteFlag = TextToBool(call.Param(5));
  worker.PathFlag = TextToBool(call.Param(6));
  RunArchiveCommand(call, worker, kExtractPhase, 3);
}

// Uses the extraction worker with TestOnly set, and therefore gives it no target folder.
void CmdTest7Zip(const TCall& call) {
  TDirectExtractMedia worker;
  worker.TestOnly = true;
  worker.ArchivePath = PathExpanded(call, 1);
  worker.Password = call.Expanded(2);
  RunArchiveCommand(call, worker, kExtractPhase, 3);
}

void CmdCompress7Zip(const TCall& call) {
  // This is a reference to shared state: the current kind and mode are passed in and the answers
  // stored back, so one command's choices are the starting point for the next.
  TCompressChoices& choices = CompressChoices();
  choices.Kind = CompressKindFor(DecimalParamOrRaise(ExpandVariables(call.Param(5))), choices.Kind);
  choices.Mode = CompressModeFor(TextToBool(call.Param(7)), TextToBool(call.Param(8)),
                                 TextToBool(call.Param(9)), choices.Mode);
  TDirectCompressMedia worker;
  worker.ArchivePath = PathExpanded(call, 1);
  worker.Password = call.Expanded(2);
  worker.FirstItems = PathExpanded(call, 3);
  worker.SecondItems = PathExpanded(call, 4);
  worker.Kind = choices.Kind;
  worker.Mode = choices.Mode;
  worker.Switches = call.Expanded(6);
  RunArchiveCommand(call, worker, kCompressPhase, 10);
}

void CmdDelete7Zip(const TCall& call) {
  TDirectDeleteMedia worker;
  worker.ArchivePath = PathExpanded(call, 1);
  worker.Password = call.Expanded(2);
  worker.Items = PathExpanded(call, 3);
  RunArchiveCommand(call, worker, kDeletePhase, 4);
}

// Calls the library directly instead of through a worker, so there is no wait and no cancel phase.
void CmdList7Zip(const TCall& call) {
  TBitnessBracket redirection(true, false);
  std::wstring errorText;
  TStringList names;
  std::wstring result;
  if (ListArchiveEntries(PathExpanded(call, 1), call.Expanded(2), errorText, &names, nullptr, nullptr, nullptr,
                         nullptr, nullptr, true))
    result = JoinItemText(names);
  else
    result = kListErrorPrefix + errorText;
  std::wstring variable = call.Param(3);
  if (!variable.empty()) call.SetResult(variable, result);
}

void CmdVerifyCodeSignature(const TCall& call) {
  TBitnessBracket redirection(true, false);
  std::wstring variable = call.Param(3);
  // Cleared before the checks, so an exception on the way cannot leave an old answer in the
  // variable.
  call.SetResult(variable, L"");
  std::wstring file = call.Expanded(1);
  std::wstring signer = call.Param(2);
  std::wstring result;
  // Compared before expansion, so only a literal "?" asks for the name. The name is returned only
  // for a trusted signature; otherwise the result is empty.
  if (signer == kAskSigner) {
    std::wstring name;
    if (IsFileSignatureTrusted(file) && GetFileSignerName(file, name)) result = name;
  } else {
    signer = ExpandVariables(signer);
    // With an empty signer a trusted signature is enough. A given signer must match as well, and
    // is not looked at when trust already failed.
    bool trusted = IsFileSignatureTrusted(file) && (signer.empty() || IsFileSignedBy(file, signer));
    result = BoolToText(trusted);
  }
  call.SetResult(variable, result);
}

// The number in Optional or Required is the result variable's parameter and must agree with the
// one its handler uses, such as 10 for compressing.
constexpr TCommandDescriptor kCommands[] = {
    {L"Web Media Block", CmdWebMediaBlock, {}, TCheckRule::kWebMediaBlock},
    {L"Use Download Engine", CmdUseDownloadEngine},
    {L"Extract 7Zip Archive", CmdExtract7Zip, {Optional(3)}},
    {L"Test 7Zip Archive", CmdTest7Zip, {Optional(3)}},
    {L"Compress 7Zip Archive", CmdCompress7Zip, {Optional(10)}},
    {L"Delete 7Zip Archive", CmdDelete7Zip, {Optional(4)}},
    {L"List 7Zip Archive", CmdList7Zip, {Optional(3)}},
    {L"Verify Code Signature", CmdVerifyCodeSignature, {Required(3)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
