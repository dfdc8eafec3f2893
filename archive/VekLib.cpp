// vek.lib: the engine's archive library. Its exports keep the engine's call
// contract (archive/VekLibApi.h); the 7z work is done by 7-Zip's own format
// handler, linked in statically.
#include "Common/Common.h"
#include "Common/MyInitGuid.h"

#include "7zip/Archive/IArchive.h"
#include "7zip/Common/FileStreams.h"
#include "7zip/ICoder.h"
#include "7zip/IPassword.h"
#include "Common/MyCom.h"
#include "Windows/PropVariant.h"

#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/CallerChannel.h"
#include "archive/OwnedHandle.h"
#include "archive/VekLibApi.h"
#include "archive/ArchiveText.h"

// Each archive export checks its arguments, takes copies of the caller's texts and hands the job
// to RunOperation, which runs it on a work thread while the calling thread serves the callbacks
// through TCallerChannel. Reading goes through OpenArchive and CExtractCallback. Creating,
// updating and deleting all come down to a list of TUpdateItem records that WriteArchive packs
// into a temporary file and then moves over the archive. Failures travel as TArchiveFailure or in
// a TOutcome and end up in g_lastError. The three memory-lock exports stand apart: they talk to
// the LSA directly and return their own codes.
STDAPI CreateArchiver(const GUID* clsid, const GUID* iid, void** outObject);

// The handler class id 7-Zip's format registry builds on.
Z7_DEFINE_GUID(CLSID_CArchiveHandler, k_7zip_GUID_Data1, k_7zip_GUID_Data2, k_7zip_GUID_Data3_Common, 0x10,
               0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00);
// Passed to CreateArchiver both for opening an archive and for writing a new one, so reading and
// writing use the same handler class.
Z7_DEFINE_GUID(CLSID_VekFormat7z, 0x23170F69, 0x40C1, 0x278A, 0x10, 0x00, 0x00, 0x01, 0x10, 0x07,
               0x00, 0x00);

namespace {

// Kept per thread: RunOperation sets it on the thread that called the export, after the work
// thread's result is in. GetLastArchiveError must therefore be called on that same thread. Code on
// the work thread reports through TOutcome or by throwing, since a value written there would not
// be seen here.
thread_local uint32_t g_lastError = 0;

// A path of MAX_PATH characters holds at most this many folders. Deeper
// entries only come from damaged or hostile archives, and every walk of such
// a tree (creating it, removing the support folder) costs time that grows
// with the square of its depth.
constexpr size_t kMaxEntryFolders = 128;

// A failure that ends an operation with a library code.
struct TArchiveFailure {
  // Must not be zero when thrown: TOutcome takes zero to mean that nothing failed, so the
  // operation would count as a success.
  uint32_t Code;
};

// Only results with one clear meaning are translated here. For the rest the caller's step decides:
// an E_FAIL from GetNumberOfItems becomes kArchiveErrDataError, while the same value from
// CreateArchiver becomes kArchiveErrGeneral.
uint32_t CodeOf(HRESULT hr, uint32_t otherwise) {
  switch (hr) {
  case E_OUTOFMEMORY: return kArchiveErrOutOfMemory;
  case E_ABORT: return kArchiveErrCancelled;
  case E_INVALIDARG: return kArchiveErrBadArgument;
  case E_NOTIMPL: return kArchiveErrUnsupportedMethod;
  default: return otherwise;
  }
}

// Compares with S_OK instead of using SUCCEEDED, because S_FALSE is formally a success in COM but
// is used by 7-Zip to say that the data was not right. Here S_FALSE throws as well.
void Check(HRESULT hr, uint32_t otherwise) {
  if (hr != S_OK)
    throw TArchiveFailure{CodeOf(hr, otherwise)};
}

// Building a std::wstring from a null pointer is undefined, so null becomes an empty text. Callers
// can no longer tell the two apart.
std::wstring Text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

// Copies the texts, so the work does not read the caller's array. Null and empty entries are
// dropped: three entries with one empty give two items. An empty result means "everything" to
// ExtractOrTest but is refused by DeleteFromArchive.
std::vector<std::wstring> Items(const TSZW_TARGETFILES* list) {
  std::vector<std::wstring> out;
  if (!list || !list->Items)
    return out;
  for (uint32_t i = 0; i < list->Count; ++i)
    if (list->Items[i] && *list->Items[i])
      out.emplace_back(list->Items[i]);
  return out;
}

// Lets ExtractOrTest's target be joined to a relative path by plain concatenation: "C:\out"
// becomes "C:\out\", while "C:/out/" stays as it is. An empty path stays empty, as a lone
// backslash would mean the root of the current drive.
std::wstring WithSlash(std::wstring path) {
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
    path += L'\\';
  return path;
}

// Makes missing parents first, by recursion. For "C:\a\b" it calls itself with "C:\a"; there the
// separator follows a colon, so the recursion stops and the drive itself is never asked for. A
// path that is empty or holds only separators counts as present.
bool CreateFolders(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  if (path.empty())
    return true;
  // Something of that name already exists: a folder is a success, a file in its place is a
  // failure.
  DWORD attr = GetFileAttributesW(path.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES)
    return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && path[cut - 1] != L':' && !CreateFolders(path.substr(0, cut)))
    return false;
  // The folder may have been made by somebody else between the check above and this call, so
  // "already exists" also counts as success.
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Where a password comes from: the text given to the export, else the
// caller's callback, asked once per operation (its holder answers only once).
class TPasswordSource {
public:
  // The given text is copied, but the channel is only pointed to and must outlive this object. The
  // exports declare the channel before the source for that reason.
  TPasswordSource(const wchar_t* given, TArchivePasswordProc proc, TCallerChannel* channel)
      : given_(Text(given)), proc_(proc), channel_(channel) {}
  // A given password wins and the callback is then not called. Otherwise the first call fetches
  // the text from the callback, and later calls return what was kept in fromProc_. The result is
  // false when there is no password or an empty one.
  bool Get(std::wstring& out) {
    // Set even when no password turns up. OpenArchive reads it as "the headers are encrypted", and
    // ExtractOrTest uses it to explain an abort.
    asked_ = true;
    if (!given_.empty()) {
      out = given_;
      return true;
    }
    if (!fetched_ && proc_) {
      // Set before the callback runs, so that a refusal is remembered too and the user is not
      // asked again for the next encrypted folder.
      fetched_ = true;
      auto ask = [this]() -> int32_t {
        // Guard characters past the promised size catch a careless callee.
        std::vector<wchar_t> buffer(kArchivePasswordChars + 16, 0);
        // The callback fills the buffer itself. The last promised character is then forced to
        // zero, so at most kArchivePasswordChars - 1 characters are taken. An answer of 0 leaves
        // fromProc_ empty, which makes Get fail.
        int32_t ok = proc_(buffer.data());
        buffer[kArchivePasswordChars - 1] = 0;
        if (ok)
          fromProc_ = buffer.data();
        return ok;
      };
      // Get is reached from 7-Zip's callbacks on the work thread, while the caller's procedure is
      // to run on the caller's own thread. The channel carries the request over, and the answer
      // comes back through fromProc_.
      if (channel_)
        channel_->CallOnCaller(ask);
      else
        ask();
    }
    out = fromProc_;
    return !out.empty();
  }
  bool Asked() const { return asked_; }
  // Together with Asked this separates two cases: a password was wanted but none was there, or one
  // was there and something else went wrong.
  bool Known() const { return !given_.empty() || !fromProc_.empty(); }

private:
  std::wstring given_;
  TArchivePasswordProc proc_;
  TCallerChannel* channel_;
  std::wstring fromProc_;
  bool fetched_ = false;
  bool asked_ = false;
};

// E_ABORT for a missing password makes the handler give up. Because a cancel gives the same
// result, ExtractOrTest looks at Asked and Known afterwards. The BSTR belongs to the handler once
// it is returned, and a null from SysAllocString means memory ran out.
HRESULT PasswordTo(TPasswordSource& source, BSTR* password) {
  std::wstring text;
  if (!source.Get(text))
    return E_ABORT;
  *password = ::SysAllocString(text.c_str());
  return *password ? S_OK : E_OUTOFMEMORY;
}

// Used only while an archive is being opened. The handler asks it for a password when the headers
// themselves are encrypted. It keeps a reference to the password source, which must live as long
// as the callback does.
class COpenCallback Z7_final : public IArchiveOpenCallback,
                               public ICryptoGetTextPassword,
                               public CMyUnknownImp {
  Z7_IFACES_IMP_UNK_2(IArchiveOpenCallback, ICryptoGetTextPassword)
public:
  explicit COpenCallback(TPasswordSource& password) : password_(password) {}

private:
  TPasswordSource& password_;
};

Z7_COM7F_IMF(COpenCallback::SetTotal(const UInt64*, const UInt64*)) { return S_OK; }
Z7_COM7F_IMF(COpenCallback::SetCompleted(const UInt64*, const UInt64*)) { return S_OK; }
Z7_COM7F_IMF(COpenCallback::CryptoGetTextPassword(BSTR* password)) {
  return PasswordTo(password_, password);
}

// An archive opened for reading.
struct TOpenArchive {
  CMyComPtr<IInArchive> Archive;
  // The same object as File, seen by its class. It holds no reference of its own, so it may be
  // used only until Close releases File.
  CInFileStream* FileSpec = nullptr;
  CMyComPtr<IInStream> File;
  bool HeadersEncrypted = false;

  // The handler reads from the file, so it is closed and released before the file is. WriteArchive
  // relies on this to free the old archive before replacing it. A second call finds empty pointers
  // and does nothing.
  void Close() {
    if (Archive)
      Archive->Close();
    Archive.Release();
    File.Release();
  }
};

// Fills out step by step, and a throw on the way leaves the parts already made to their smart
// pointers. A folder of that name counts as not found, just like a missing file.
void OpenArchive(const std::wstring& path, TPasswordSource& password, TOpenArchive& out) {
  DWORD attr = GetFileAttributesW(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY))
    throw TArchiveFailure{kArchiveErrNotFound};
  out.FileSpec = new CInFileStream;
  // A new COM object starts without references. Taking one before Open means the stream is freed
  // if the next check throws.
  out.File = out.FileSpec;
  if (!out.FileSpec->Open(path.c_str()))
    throw TArchiveFailure{kArchiveErrNotFound};
  Check(CreateArchiver(&CLSID_VekFormat7z, &IID_IInArchive, (void**)&out.Archive),
        kArchiveErrGeneral);
  auto* callbackSpec = new COpenCallback(password);
  CMyComPtr<IArchiveOpenCallback> callback(callbackSpec);
  // 1 << 22 is 4194304 bytes: how far into the file the handler may look for the start of the
  // archive, so that data in front of it is tolerated up to that point.
  const UInt64 scanLimit = 1 << 22;
  HRESULT hr = out.Archive->Open(out.File, &scanLimit, callback);
  if (hr == E_OUTOFMEMORY)
    throw TArchiveFailure{kArchiveErrOutOfMemory};
  // Covers S_FALSE for a file that is no 7z archive, as well as the E_ABORT that PasswordTo
  // returns when encrypted headers meet no password.
  if (hr != S_OK)
    throw TArchiveFailure{kArchiveErrCannotOpen};
  // The source is new for each operation and nothing has asked it before this point. A question so
  // far can therefore only have come from the headers. WriteArchive uses the flag to keep them
  // encrypted.
  out.HeadersEncrypted = password.Asked();
}

// Gives an empty text when the property is missing, of another type or cannot be read, so callers
// cannot tell these cases apart. The text is copied before the variant frees its BSTR.
std::wstring StringProp(IInArchive* archive, UInt32 index, PROPID id) {
  NWindows::NCOM::CPropVariant prop;
  if (archive->GetProperty(index, id, &prop) == S_OK && prop.vt == VT_BSTR && prop.bstrVal)
    return prop.bstrVal;
  return std::wstring();
}

bool BoolProp(IInArchive* archive, UInt32 index, PROPID id) {
  NWindows::NCOM::CPropVariant prop;
  return archive->GetProperty(index, id, &prop) == S_OK && prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE;
}

// Brings the integer and time types to 64 bits. A FILETIME is joined from its halves: high 1 and
// low 2 give 4294967298. Since a missing value also returns 0, a caller that must know the
// difference passes defined, which is false only for a failed read or VT_EMPTY.
uint64_t NumberProp(IInArchive* archive, UInt32 index, PROPID id, bool* defined = nullptr) {
  NWindows::NCOM::CPropVariant prop;
  if (defined)
    *defined = false;
  if (archive->GetProperty(index, id, &prop) != S_OK)
    return 0;
  if (defined)
    *defined = prop.vt != VT_EMPTY;
  switch (prop.vt) {
  case VT_UI4: return prop.ulVal;
  case VT_UI8: return prop.uhVal.QuadPart;
  case VT_UI2: return prop.uiVal;
  case VT_UI1: return prop.bVal;
  case VT_FILETIME:
    return (uint64_t(prop.filetime.dwHighDateTime) << 32) | prop.filetime.dwLowDateTime;
  default: return 0;
  }
}

// 7z encryption has no separate check of the password: a wrong one just yields garbage that then
// fails decoding or the CRC. For an encrypted item both errors are therefore reported as a wrong
// password, and for a plain one as damaged data.
uint32_t ResultCode(Int32 opRes, bool encrypted) {
  using namespace NArchive::NExtract::NOperationResult;
  switch (opRes) {
  case kOK: return 0;
  case kUnsupportedMethod: return kArchiveErrUnsupportedMethod;
  case kWrongPassword: return kArchiveErrWrongPassword;
  case kDataError:
  case kCRCError: return encrypted ? kArchiveErrWrongPassword : kArchiveErrDataError;
  default: return kArchiveErrDataError;
  }
}

// Records the first failure; later ones do not replace it.
struct TOutcome {
  uint32_t Code = 0;
  void Fail(uint32_t code) {
    if (!Code)
      Code = code;
  }
};

// What a file made just now carries anyway: setting it again changes nothing.
bool IsFreshFileAttributes(uint32_t attrib) {
  // Only the low 15 bits count, without the directory bit. For instance 0x81A48020 is reduced to
  // 0x20, the plain archive attribute, and counts as fresh; 0x21 has read-only besides and does
  // not.
  uint32_t kept = attrib & ~FILE_ATTRIBUTE_DIRECTORY & 0x7FFF;
  return kept == 0 || kept == FILE_ATTRIBUTE_ARCHIVE || kept == FILE_ATTRIBUTE_NORMAL;
}

// For an item to be written, the handler calls GetStream, writes the data and then calls
// SetOperationResult. The private fields carry the state of that one item between the calls.
// ExtractOrTest must set the public fields before Extract starts, and the objects they point to
// must outlive the extraction.
class CExtractCallback Z7_final : public IArchiveExtractCallback,
                                  public ICryptoGetTextPassword,
                                  public CMyUnknownImp {
  Z7_IFACES_IMP_UNK_2(IArchiveExtractCallback, ICryptoGetTextPassword)
  Z7_IFACE_COM7_IMP(IProgress)
public:
  IInArchive* Archive = nullptr;
  std::wstring Target;
  bool KeepPaths = true;
  bool TestOnly = false;
  TPasswordSource* Password = nullptr;
  TCallerChannel* Channel = nullptr;
  TArchiveErrorProc OnError = nullptr;
  TArchiveOverwriteProc OnOverwrite = nullptr;
  TOutcome* Outcome = nullptr;

private:
  // Records the failure first, so the operation ends as failed even when the caller chooses to go
  // on. The result is true for "go on", which is also what happens without an error procedure.
  bool ReportError(const std::wstring& path, uint32_t code) {
    Outcome->Fail(code);
    if (!OnError)
      return true;
    int32_t answer = Channel->CallOnCaller([&]() { return OnError(path.c_str(), code); });
    return answer != kErrorAnswerStop;
  }
  // Ends the current file, if there is one; folders, skipped items and tests have none. The time
  // is set through the open handle and so comes before Close. Deleting and setting attributes go
  // by path and come after it, when the handle no longer stands in the way.
  void CloseFile(bool keep) {
    if (!outSpec_)
      return;
    if (keep && mtimeDefined_)
      outSpec_->File.SetMTime(&mtime_);
    outSpec_->Close();
    out_.Release();
    outSpec_ = nullptr;
    // A new file with ordinary attributes is left alone, which saves a call per file. An
    // overwritten file gets the stored attributes in any case, since it may still carry others.
    if (!keep)
      DeleteFileW(diskPath_.c_str());
    else if (attribDefined_ && !(fresh_ && IsFreshFileAttributes(attrib_)))
      SetFileAttributesW(diskPath_.c_str(), attrib_ & ~FILE_ATTRIBUTE_DIRECTORY & 0x7FFF);
  }
  // Has three results: S_OK with outSpec_ set means the file is open, S_OK with outSpec_ null
  // means skip this item, and E_ABORT ends the extraction.
  HRESULT CreateOverExisting(UInt32 index);

  UInt32 index_ = 0;
  std::wstring itemPath_, diskPath_;
  bool encrypted_ = false;
  bool mtimeDefined_ = false;
  FILETIME mtime_{};
  bool attribDefined_ = false;
  uint32_t attrib_ = 0;
  bool fresh_ = false; // the file did not exist before
  // Points to the same object as out_ and is null whenever no file is open, which is what
  // CloseFile tests.
  COutFileStream* outSpec_ = nullptr;
  CMyComPtr<ISequentialOutStream> out_;
};

// A cancel reaches the handler through the return value: E_ABORT from any of these callbacks makes
// it stop at the next opportunity.
Z7_COM7F_IMF(CExtractCallback::SetTotal(UInt64 total)) {
  Channel->SetTotal(total);
  return Channel->StopRequested() ? E_ABORT : S_OK;
}

Z7_COM7F_IMF(CExtractCallback::SetCompleted(const UInt64* completed)) {
  if (completed)
    Channel->SetCompleted(*completed);
  return Channel->StopRequested() ? E_ABORT : S_OK;
}

// Decides what happens to one item. S_OK with a null stream tells the handler to write nothing for
// it and go on, E_ABORT ends the extraction, and a stream receives the data. The item's fields are
// set before the first return, because SetOperationResult uses them in a test too.
Z7_COM7F_IMF(CExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream,
                                         Int32 askExtractMode)) {
  *outStream = nullptr;
  index_ = index;
  itemPath_ = StringProp(Archive, index, kpidPath);
  encrypted_ = BoolProp(Archive, index, kpidEncrypted);
  Channel->SetCurrentPath(itemPath_);
  if (Channel->StopRequested())
    return E_ABORT;
  // In a solid block the handler must also decode items that were not selected, and it announces
  // them with another mode. In a test it decodes and checks the data without needing a stream.
  if (askExtractMode != NArchive::NExtract::NAskMode::kExtract || TestOnly)
    return S_OK;

  bool isDir = BoolProp(Archive, index, kpidIsDir);
  uint64_t mtime = NumberProp(Archive, index, kpidMTime, &mtimeDefined_);
  mtime_.dwLowDateTime = static_cast<DWORD>(mtime);
  mtime_.dwHighDateTime = static_cast<DWORD>(mtime >> 32);
  attrib_ = static_cast<uint32_t>(NumberProp(Archive, index, kpidAttrib, &attribDefined_));

  // A device name would open the device: no file would appear, and COM1 would talk to a port.
  // Refused rather than renamed: no later reference by that name could find a renamed file.
  std::wstring_view used(itemPath_);
  // Without paths only the last name reaches the disk, so only that is tested: "con\a.txt" is then
  // judged as "a.txt". A folder is not created at all in that mode, which is why the check below
  // passes it over.
  if (!KeepPaths) {
    size_t cut = used.find_last_of(L"\\/");
    if (cut != std::wstring_view::npos)
      used.remove_prefix(cut + 1);
  }
  if ((KeepPaths || !isDir) && NamesReservedDevice(used))
    return ReportError(itemPath_, kArchiveErrReservedName) ? S_OK : E_ABORT;

  // From here on only the backslash is looked for as a separator, both for cutting off the folders
  // and for counting them.
  std::wstring relative = SafeRelativePath(itemPath_);
  if (!KeepPaths) {
    size_t cut = relative.find_last_of(L'\\');
    if (cut != std::wstring::npos)
      relative = relative.substr(cut + 1);
  }
  // Each backslash stands for one folder above the last name: "a\b\c.txt" has two. An entry with
  // 128 of them still passes, one with 129 is reported and skipped unless the caller stops.
  if (static_cast<size_t>(std::count(relative.begin(), relative.end(), L'\\')) > kMaxEntryFolders)
    return ReportError(itemPath_, kArchiveErrPathTooDeep) ? S_OK : E_ABORT;
  if (isDir) {
    // A folder that cannot be made is reported, but the extraction goes on if the caller agrees.
    // An entry with an empty path names the target itself, which ExtractOrTest has already
    // created.
    if (KeepPaths && !relative.empty() && !CreateFolders(Target + relative) &&
        !ReportError(itemPath_, kArchiveErrWrite))
      return E_ABORT;
    return S_OK;
  }
  // Without a name the disk path would be the target folder itself, which cannot be opened as a
  // file.
  if (relative.empty())
    relative = L"[no name]";
  diskPath_ = Target + relative;
  outSpec_ = new COutFileStream;
  out_ = outSpec_;
  // Creating the file is the test: where it is made, its folder was there and
  // nothing was to be overwritten. Only where it is not, the folder is made
  // and an existing file is dealt with, as the caller answers.
  fresh_ = outSpec_->Create_NEW(diskPath_.c_str());
  if (!fresh_) {
    // Drops the stream whose creation failed, so that outSpec_ is null unless CreateOverExisting
    // opens a new one.
    out_.Release();
    outSpec_ = nullptr;
    HRESULT made = CreateOverExisting(index);
    if (made != S_OK || !outSpec_)
      return made;
  }
  *outStream = out_;
  // The handler gets a reference of its own beside the one in out_. The object thus outlives the
  // handler's release, and CloseFile can still set the time on the open file.
  out_->AddRef();
  return S_OK;
}

// Runs only after Create_NEW has failed. It makes the folder, settles what happens to an existing
// file and tries again with Create_ALWAYS. A failure to make the folder is not looked at here,
// because the second attempt then fails and reports it.
HRESULT CExtractCallback::CreateOverExisting(UInt32 index) {
  size_t cut = diskPath_.find_last_of(L'\\');
  if (cut != std::wstring::npos)
    CreateFolders(diskPath_.substr(0, cut));

  WIN32_FILE_ATTRIBUTE_DATA existing;
  if (GetFileAttributesExW(diskPath_.c_str(), GetFileExInfoStandard, &existing)) {
    int32_t answer = kOverwriteAnswerOverwrite;
    if (OnOverwrite) {
      uint64_t newSize = NumberProp(Archive, index, kpidSize);
      // Sizes and times cross the interface as 32-bit halves, low before high. A new size of
      // 5368709120 bytes is passed as 1073741824 and 1.
      answer = Channel->CallOnCaller([&]() {
        return OnOverwrite(existing.nFileSizeLow, existing.nFileSizeHigh,
                           existing.ftLastWriteTime.dwLowDateTime,
                           existing.ftLastWriteTime.dwHighDateTime, static_cast<uint32_t>(newSize),
                           static_cast<uint32_t>(newSize >> 32), mtime_.dwLowDateTime,
                           mtime_.dwHighDateTime, index, 0);
      });
    }
    if (answer == kOverwriteAnswerStop)
      return E_ABORT;
    if (answer != kOverwriteAnswerOverwrite)
      return S_OK; // keep the existing file
    // Windows refuses to create over a read-only file, and also over a hidden or system file when
    // the call does not name those attributes. They are cleared first.
    if (existing.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
      SetFileAttributesW(diskPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  outSpec_ = new COutFileStream;
  out_ = outSpec_;
  if (!outSpec_->Create_ALWAYS(diskPath_.c_str())) {
    out_.Release();
    outSpec_ = nullptr;
    return ReportError(itemPath_, kArchiveErrWrite) ? S_OK : E_ABORT;
  }
  return S_OK;
}

Z7_COM7F_IMF(CExtractCallback::PrepareOperation(Int32)) { return S_OK; }

// Comes after the item's data has been handled. The file is closed, and deleted on failure, before
// the error is reported, so the caller's procedure does not find it still open.
Z7_COM7F_IMF(CExtractCallback::SetOperationResult(Int32 opRes)) {
  uint32_t code = ResultCode(opRes, encrypted_);
  // A file that failed its check is not left behind half-written.
  CloseFile(code == 0);
  if (code && !ReportError(itemPath_, code))
    return E_ABORT;
  return S_OK;
}

Z7_COM7F_IMF(CExtractCallback::CryptoGetTextPassword(BSTR* password)) {
  return PasswordTo(*Password, password);
}

// Runs one operation on a work thread, serving callbacks here, and turns
// every failure into a code.
bool RunOperation(TCallerChannel& channel, TArchiveProgressProc progress,
                  const std::function<void(TOutcome&)>& work) {
  TOutcome outcome;
  // Catches everything, so that no exception leaves the work function on the other thread. Fail
  // keeps the first code: an error recorded earlier by a callback is not replaced by the exception
  // that ended the work.
  auto guarded = [&]() {
    try {
      work(outcome);
    } catch (const TArchiveFailure& f) {
      outcome.Fail(f.Code);
    } catch (const std::bad_alloc&) {
      outcome.Fail(kArchiveErrOutOfMemory);
    } catch (...) {
      outcome.Fail(kArchiveErrGeneral);
    }
  };
  TCallerChannel::TProgressFn report;
  // Without a progress function nothing is reported, and the work wakes this thread only for requests.
  if (progress)
    report = [&](const std::wstring& path, uint64_t done, uint64_t total) {
      // The counts are split into low and high halves for the caller, and a nonzero answer reaches
      // the channel as true.
      return progress(path.c_str(), static_cast<uint32_t>(done), static_cast<uint32_t>(done >> 32),
                      static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32)) != 0;
    };
  if (!channel.Run(guarded, report))
    outcome.Fail(kArchiveErrOutOfMemory);
  // A stop gets its own code only when nothing else has failed before it.
  if (!outcome.Code && channel.StopRequested())
    outcome.Fail(kArchiveErrCancelled);
  g_lastError = outcome.Code;
  return outcome.Code == 0;
}

// A small archive decodes in this thread: a thread per coder of a folder
// (four with BCJ2) costs more than the decoding of a few files takes.
constexpr UInt64 kSingleThreadArchiveBytes = 4u << 20;

// Must run between opening and Extract. A file of exactly 4194304 bytes still counts as small. If
// the size cannot be read or the handler takes no properties, its default stays, since this
// affects only speed.
void UseSingleThreadMixer(TOpenArchive& arc) {
  UInt64 size = 0;
  if (arc.FileSpec->GetSize(&size) != S_OK || size > kSingleThreadArchiveBytes)
    return;
  CMyComPtr<ISetProperties> setter;
  arc.Archive->QueryInterface(IID_ISetProperties, (void**)&setter);
  if (!setter)
    return;
  const wchar_t* names[] = {L"mtf"};
  NWindows::NCOM::CPropVariant values[1];
  values[0] = false;
  setter->SetProperties(names, values, 1);
}

// Opens the archive, selects the items and lets the handler extract or test them through
// CExtractCallback. Failures before Extract are thrown, while those during it are gathered in
// outcome so that the remaining items can still be handled.
void ExtractOrTest(const std::wstring& archivePath, const std::wstring& target,
                   const std::vector<std::wstring>& items, bool useItems, bool keepPaths,
                   bool testOnly, TPasswordSource& password, TCallerChannel& channel,
                   TArchiveErrorProc onError, TArchiveOverwriteProc onOverwrite, TOutcome& outcome) {
  TOpenArchive arc;
  OpenArchive(archivePath, password, arc);
  UInt32 count = 0;
  Check(arc.Archive->GetNumberOfItems(&count), kArchiveErrDataError);
  std::vector<UInt32> selected;
  // Everything is taken when the list is not to be used, when it is empty or when one of its items
  // is "*".
  bool all = !useItems || items.empty() ||
             std::any_of(items.begin(), items.end(), [](const std::wstring& i) { return i == L"*"; });
  if (!all) {
    // Walking the archive in order gives ascending indices, as the handler expects them. The break
    // keeps an item that matches two patterns from being listed twice.
    for (UInt32 i = 0; i < count; ++i) {
      std::wstring path = StringProp(arc.Archive, i, kpidPath);
      for (const auto& item : items)
        if (ArchiveItemMatches(item, path)) {
          selected.push_back(i);
          break;
        }
    }
    // Checked before the target folder is made, so a selection that matches nothing leaves no
    // empty folder behind.
    if (selected.empty())
      throw TArchiveFailure{kArchiveErrNoFiles};
  }
  if (!testOnly && !CreateFolders(target))
    throw TArchiveFailure{kArchiveErrWrite};
  UseSingleThreadMixer(arc);
  auto* callbackSpec = new CExtractCallback;
  CMyComPtr<IArchiveExtractCallback> callback(callbackSpec);
  callbackSpec->Archive = arc.Archive;
  callbackSpec->Target = target;
  callbackSpec->KeepPaths = keepPaths;
  callbackSpec->TestOnly = testOnly;
  callbackSpec->Password = &password;
  callbackSpec->Channel = &channel;
  callbackSpec->OnError = onError;
  callbackSpec->OnOverwrite = onOverwrite;
  callbackSpec->Outcome = &outcome;
  // A null index list with a count of -1 is 7-Zip's way of asking for all items.
  HRESULT hr = all ? arc.Archive->Extract(nullptr, (UInt32)(Int32)-1, testOnly ? 1 : 0, callback)
                   : arc.Archive->Extract(selected.data(), (UInt32)selected.size(), testOnly ? 1 : 0,
                                          callback);
  // The order matters. An abort with no recorded error, no stop and a password asked for but not
  // obtained can only be explained by the missing password. Other aborts go to the last branch,
  // where Fail keeps a code that a callback has already recorded.
  if (hr == S_FALSE)
    outcome.Fail(kArchiveErrDataError);
  else if (hr == E_ABORT && !outcome.Code && !channel.StopRequested() && password.Asked() &&
           !password.Known())
    outcome.Fail(kArchiveErrWrongPassword);
  else if (hr != S_OK)
    outcome.Fail(CodeOf(hr, kArchiveErrDataError));
  arc.Close();
}

// ---- Writing ----

struct TUpdateItem {
  // A record is one of two kinds. A kept item has FromArchive set, NewData clear and a valid
  // ArchiveIndex. An item from disk has the default flags and a DiskPath to read from, and its
  // ArchiveIndex means nothing.
  bool FromArchive = false;
  UInt32 ArchiveIndex = 0;
  bool NewData = true;
  std::wstring Name; // stored path
  std::wstring DiskPath;
  bool IsDir = false;
  uint64_t Size = 0;
  FILETIME CTime{}, ATime{}, MTime{};
  uint32_t Attrib = 0;
};

// Answers the writer's questions about the items. The index in each call is a position in
// ItemsList, not in the old archive, so the list must not change while UpdateItems runs.
class CUpdateCallback Z7_final : public IArchiveUpdateCallback,
                                 public ICryptoGetTextPassword2,
                                 public ICryptoGetTextPassword,
                                 public CMyUnknownImp {
  Z7_IFACES_IMP_UNK_3(IArchiveUpdateCallback, ICryptoGetTextPassword2, ICryptoGetTextPassword)
  Z7_IFACE_COM7_IMP(IProgress)
public:
  const std::vector<TUpdateItem>* ItemsList = nullptr;
  TPasswordSource* Password = nullptr;
  TCallerChannel* Channel = nullptr;
  TArchiveErrorProc OnError = nullptr;
  TOutcome* Outcome = nullptr;
  bool ShareWrite = false;
};

Z7_COM7F_IMF(CUpdateCallback::SetTotal(UInt64 total)) {
  Channel->SetTotal(total);
  return Channel->StopRequested() ? E_ABORT : S_OK;
}

Z7_COM7F_IMF(CUpdateCallback::SetCompleted(const UInt64* completed)) {
  if (completed)
    Channel->SetCompleted(*completed);
  return Channel->StopRequested() ? E_ABORT : S_OK;
}

// For a kept item both flags are 0, which lets the writer take data and properties from the old
// archive at ArchiveIndex. An item from disk has new data and no counterpart there, shown by -1.
Z7_COM7F_IMF(CUpdateCallback::GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps,
                                                UInt32* indexInArchive)) {
  const TUpdateItem& item = (*ItemsList)[index];
  if (newData)
    *newData = item.NewData ? 1 : 0;
  if (newProps)
    *newProps = item.NewData ? 1 : 0;
  if (indexInArchive)
    *indexInArchive = item.FromArchive ? item.ArchiveIndex : (UInt32)(Int32)-1;
  return S_OK;
}

// Kept items return an empty value, because the writer was told that their properties are not new.
// For an item from disk the answers come from what the collector read from the folder listing.
Z7_COM7F_IMF(CUpdateCallback::GetProperty(UInt32 index, PROPID propID, PROPVARIANT* value)) {
  NWindows::NCOM::CPropVariant prop;
  const TUpdateItem& item = (*ItemsList)[index];
  if (propID == kpidIsAnti) {
    prop = false;
  } else if (item.NewData) {
    switch (propID) {
    case kpidPath: prop = item.Name.c_str(); break;
    case kpidIsDir: prop = item.IsDir; break;
    case kpidSize: prop = (UInt64)item.Size; break;
    case kpidAttrib: prop = (UInt32)item.Attrib; break;
    case kpidCTime: prop = item.CTime; break;
    case kpidATime: prop = item.ATime; break;
    case kpidMTime: prop = item.MTime; break;
    default: break;
    }
  }
  prop.Detach(value);
  return S_OK;
}

// A file that cannot be opened is recorded as a failure, and S_FALSE then tells the writer to
// leave it out. The archive is still completed without it, although the export as a whole reports
// the failure.
Z7_COM7F_IMF(CUpdateCallback::GetStream(UInt32 index, ISequentialInStream** inStream)) {
  *inStream = nullptr;
  const TUpdateItem& item = (*ItemsList)[index];
  Channel->SetCurrentPath(item.DiskPath);
  if (Channel->StopRequested())
    return E_ABORT;
  if (item.IsDir)
    return S_OK;
  auto* fileStream = new CInFileStream;
  CMyComPtr<ISequentialInStream> stream(fileStream);
  if (!fileStream->OpenShared(item.DiskPath.c_str(), ShareWrite)) {
    Outcome->Fail(kArchiveErrNotFound);
    int32_t answer = 1;
    if (OnError)
      answer = Channel->CallOnCaller([&]() { return OnError(item.DiskPath.c_str(), kArchiveErrNotFound); });
    return answer == kErrorAnswerStop ? E_ABORT : S_FALSE;
  }
  *inStream = stream.Detach();
  return S_OK;
}

Z7_COM7F_IMF(CUpdateCallback::SetOperationResult(Int32)) { return S_OK; }

// Unlike PasswordTo, a missing password is no reason to stop: it means that the new data is
// written unencrypted. An empty BSTR is still allocated, so a null pointer can only mean that
// memory ran out.
Z7_COM7F_IMF(CUpdateCallback::CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password)) {
  std::wstring text;
  bool defined = Password->Get(text);
  *passwordIsDefined = defined ? 1 : 0;
  *password = ::SysAllocString(defined ? text.c_str() : L"");
  return *password ? S_OK : E_OUTOFMEMORY;
}

// Needed when the writer must decode encrypted data of the old archive, for example to repack a
// solid block of which only some items remain. Here a missing password does end the operation.
Z7_COM7F_IMF(CUpdateCallback::CryptoGetTextPassword(BSTR* password)) {
  return PasswordTo(*Password, password);
}

// Builds the keys of the name maps, so that names differing only in case count as the same file,
// as they do on a Windows disk.
std::wstring Lower(std::wstring s) {
  if (!s.empty())
    CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

std::wstring BaseName(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Tests the whole stored path and then its last name alone, so a pattern for a bare file name also
// hits files deep inside a folder.
bool Excluded(const std::vector<std::wstring>& excludes, const std::wstring& storedName) {
  for (const auto& pattern : excludes) {
    if (ArchiveItemMatches(pattern, storedName) || ArchiveWildMatch(pattern, BaseName(storedName)))
      return true;
  }
  return false;
}

// Collects the disk items of one source item text.
class TSourceCollector {
public:
  TSourceCollector(const std::vector<std::wstring>& excludes, std::vector<TUpdateItem>& out,
                   std::map<std::wstring, size_t>& byName)
      : excludes_(excludes), out_(out), byName_(byName) {}

  // Returns false only when nothing was found on disk; an item found but excluded still counts as
  // found. Paths are stored from the last component on: "C:\data\docs" is stored as "docs" and a
  // file in it as "docs\a.txt".
  bool Collect(const std::wstring& rawItem) {
    std::wstring item = rawItem;
    for (auto& c : item)
      if (c == L'/')
        c = L'\\';
    // Takes off trailing backslashes so that the last component is not empty, but leaves the one
    // after a drive colon: "C:\" and "C:" mean different folders.
    while (item.size() > 1 && item.back() == L'\\' && item[item.size() - 2] != L':')
      item.pop_back();
    std::wstring name = BaseName(item);
    std::wstring folder = item.substr(0, item.size() - name.size());
    // Wildcards are expanded only in the last component, and every match is added with that folder
    // in front of it.
    if (name.find_first_of(L"*?") != std::wstring::npos) {
      WIN32_FIND_DATAW fd;
      TOwnedFind find(FindFirstFileW(item.c_str(), &fd));
      if (!find)
        return false;
      bool any = false;
      do {
        std::wstring found = fd.cFileName;
        if (found == L"." || found == L"..")
          continue;
        // FindFirstFile also matches short names; insist on the long one.
        if (!ArchiveWildMatch(name, found))
          continue;
        any = true;
        Add(folder + found, found, fd);
      } while (FindNextFileW(find.Get(), &fd));
      return any;
    }
    WIN32_FIND_DATAW fd;
    // The temporary closes the search handle at once; the details of the item stay in fd.
    if (!TOwnedFind(FindFirstFileW(item.c_str(), &fd)))
      return false;
    Add(item, name.empty() ? std::wstring(fd.cFileName) : name, fd);
    return true;
  }

private:
  // Adds one item and then, for a folder, its contents by recursion. Because an excluded folder
  // returns first, everything below it is left out as well.
  void Add(const std::wstring& diskPath, const std::wstring& stored, const WIN32_FIND_DATAW& fd) {
    if (Excluded(excludes_, stored))
      return;
    TUpdateItem item;
    item.Name = stored;
    item.DiskPath = diskPath;
    item.IsDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.Size = item.IsDir ? 0 : (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    item.CTime = fd.ftCreationTime;
    item.ATime = fd.ftLastAccessTime;
    item.MTime = fd.ftLastWriteTime;
    item.Attrib = fd.dwFileAttributes;
    // byName_ leads from the lower-case name to the position in out_. If "A.txt" and later "a.TXT"
    // arrive from two sources, there is one record: it stays in the first one's place but holds
    // the second one's name, path and data.
    std::wstring key = Lower(stored);
    auto at = byName_.find(key);
    if (at != byName_.end())
      out_[at->second] = item; // the later source wins
    else {
      // The size before push_back is the position the new record is about to get.
      byName_[key] = out_.size();
      out_.push_back(item);
    }
    // Links are stored as what they point to, but never followed into.
    if (item.IsDir && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      WIN32_FIND_DATAW child;
      TOwnedFind find(FindFirstFileW((diskPath + L"\\*").c_str(), &child));
      if (!find)
        return;
      do {
        std::wstring found = child.cFileName;
        if (found != L"." && found != L"..")
          Add(diskPath + L"\\" + found, stored + L"\\" + found, child);
      } while (FindNextFileW(find.Get(), &child));
    }
  }

  const std::vector<std::wstring>& excludes_;
  std::vector<TUpdateItem>& out_;
  std::map<std::wstring, size_t>& byName_;
};

void SetWriterProperties(IUnknown* handler, const TArchiveSwitches& switches, bool encryptHeaders) {
  CMyComPtr<ISetProperties> setter;
  handler->QueryInterface(IID_ISetProperties, (void**)&setter);
  if (!setter)
    return;
  std::vector<std::pair<std::wstring, std::wstring>> props = switches.Properties;
  // An archive opened with encrypted headers is written back with encrypted headers, as the names
  // would otherwise become readable. A "he" among the switches takes precedence.
  if (encryptHeaders &&
      std::none_of(props.begin(), props.end(), [](const auto& p) { return Lower(p.first) == L"he"; }))
    props.emplace_back(L"he", L"on");
  if (props.empty())
    return;
  std::vector<const wchar_t*> names;
  std::vector<NWindows::NCOM::CPropVariant> values(props.size());
  std::vector<std::wstring> realNames;
  realNames.reserve(props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    std::wstring name = props[i].first;
    const std::wstring& value = props[i].second;
    // Without a value, a sign at the end of the name is the value: "s-" becomes property "s" with
    // false, "s+" the same with true. A name without a sign gets an empty variant, whose meaning
    // is left to the handler.
    if (value.empty()) {
      if (!name.empty() && (name.back() == L'-' || name.back() == L'+')) {
        values[i] = name.back() == L'+';
        name.pop_back();
      }
    } else {
      // Only a text made up entirely of digits becomes a number: "9" is passed as 32 bits,
      // "5000000000" as 64 bits and "64m" as text. The first character is tested separately
      // because wcstoull would also accept leading blanks and signs.
      wchar_t* end = nullptr;
      unsigned long long number = wcstoull(value.c_str(), &end, 10);
      if (end && *end == 0 && value[0] >= L'0' && value[0] <= L'9')
        values[i] = number <= 0xFFFFFFFFull ? NWindows::NCOM::CPropVariant((UInt32)number)
                                            : NWindows::NCOM::CPropVariant((UInt64)number);
      else
        values[i] = value.c_str();
    }
    realNames.push_back(name);
  }
  // The pointers are taken only now that realNames is complete and its strings no longer change or
  // move.
  for (const auto& n : realNames)
    names.push_back(n.c_str());
  Check(setter->SetProperties(names.data(), values.data(), (UInt32)props.size()),
        kArchiveErrBadArgument);
}

// The same folder means the same volume, so the later move is normally a plain rename. The process
// id keeps two processes apart, and the number steps over leftovers. For process 1234 the first
// try for "x.7z" is "x.7z.vek1234_0.tmp".
std::wstring TempBeside(const std::wstring& archivePath) {
  for (unsigned n = 0;; ++n) {
    std::wstring candidate = archivePath + L".vek" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                             std::to_wstring(n) + L".tmp";
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES)
      return candidate;
  }
}

// Writes items (new ones from disk, kept ones from the open archive) into a
// temporary file beside the archive, then puts it in the archive's place.
void WriteArchive(const std::wstring& archivePath, TOpenArchive* existing,
                  const std::vector<TUpdateItem>& items, const TArchiveSwitches& switches,
                  TPasswordSource& password, TCallerChannel& channel, TArchiveErrorProc onError,
                  TOutcome& outcome) {
  CMyComPtr<IOutArchive> writer;
  // With an old archive the writer must be the handler that has it open, because the ArchiveIndex
  // values of the kept items refer to its contents.
  if (existing)
    existing->Archive->QueryInterface(IID_IOutArchive, (void**)&writer);
  else
    Check(CreateArchiver(&CLSID_VekFormat7z, &IID_IOutArchive, (void**)&writer), kArchiveErrGeneral);
  if (!writer)
    throw TArchiveFailure{kArchiveErrGeneral};
  SetWriterProperties(writer, switches, existing && existing->HeadersEncrypted);

  std::wstring temp = TempBeside(archivePath);
  auto* outSpec = new COutFileStream;
  CMyComPtr<IOutStream> out(outSpec);
  // Fails if the name has been taken since TempBeside looked, rather than overwriting somebody
  // else's file.
  if (!outSpec->Create_NEW(temp.c_str()))
    throw TArchiveFailure{kArchiveErrWrite};
  auto* callbackSpec = new CUpdateCallback;
  CMyComPtr<IArchiveUpdateCallback> callback(callbackSpec);
  callbackSpec->ItemsList = &items;
  callbackSpec->Password = &password;
  callbackSpec->Channel = &channel;
  callbackSpec->OnError = onError;
  callbackSpec->Outcome = &outcome;
  callbackSpec->ShareWrite = switches.ShareWrite;
  HRESULT hr = writer->UpdateItems(out, (UInt32)items.size(), callback);
  // The result of closing is kept, because a write error may show up only here and must stop the
  // move below.
  HRESULT closed = outSpec->Close();
  out.Release();
  writer.Release();
  // The old archive was needed as a source until now. It has to be closed before the move, since
  // an open file cannot be replaced.
  if (existing)
    existing->Close();
  // The old archive is untouched so far, so deleting the temporary file undoes everything. E_ABORT
  // has several causes, told apart below: first a stop by the caller, then an error a callback has
  // recorded.
  if (hr != S_OK || closed != S_OK || channel.StopRequested()) {
    DeleteFileW(temp.c_str());
    if (hr == E_ABORT && channel.StopRequested())
      throw TArchiveFailure{kArchiveErrCancelled};
    if (hr == E_ABORT && outcome.Code)
      throw TArchiveFailure{outcome.Code};
    throw TArchiveFailure{CodeOf(hr != S_OK ? hr : closed, kArchiveErrWrite)};
  }
  if (!MoveFileExW(temp.c_str(), archivePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    DeleteFileW(temp.c_str());
    throw TArchiveFailure{kArchiveErrWrite};
  }
}

// Turns each entry into a kept record at the same position as in the archive. Name and
// modification time are what the merge compares; the other properties stay with the handler. If
// two entries share a name, the map leads to the later one.
void ReadExistingItems(TOpenArchive& arc, std::vector<TUpdateItem>& items,
                       std::map<std::wstring, size_t>& byName) {
  UInt32 count = 0;
  Check(arc.Archive->GetNumberOfItems(&count), kArchiveErrDataError);
  for (UInt32 i = 0; i < count; ++i) {
    TUpdateItem item;
    item.FromArchive = true;
    item.ArchiveIndex = i;
    item.NewData = false;
    item.Name = StringProp(arc.Archive, i, kpidPath);
    item.IsDir = BoolProp(arc.Archive, i, kpidIsDir);
    uint64_t mtime = NumberProp(arc.Archive, i, kpidMTime);
    item.MTime.dwLowDateTime = static_cast<DWORD>(mtime);
    item.MTime.dwHighDateTime = static_cast<DWORD>(mtime >> 32);
    byName[Lower(item.Name)] = items.size();
    items.push_back(item);
  }
}

// File times count in units of 100 nanoseconds, so the slack is 20000000. A file three seconds
// newer is later, one exactly two seconds newer is not.
bool LaterThan(const FILETIME& a, const FILETIME& b) {
  // Stored times may have lost sub-second precision: two seconds of slack.
  const uint64_t slack = 2 * 10000000ull;
  uint64_t x = (uint64_t(a.dwHighDateTime) << 32) | a.dwLowDateTime;
  uint64_t y = (uint64_t(b.dwHighDateTime) << 32) | b.dwLowDateTime;
  return x > y + slack;
}

// Collects the disk items first, so a stop over a missing source leaves the archive untouched.
// Without an existing archive, or in fresh mode, the items form a new archive. Otherwise they are
// merged by name into the list of existing entries.
void CreateOrUpdate(const std::wstring& archivePath, uint32_t mode,
                    const std::vector<std::wstring>& sources, const std::vector<std::wstring>& excludes,
                    const TArchiveSwitches& switches, TPasswordSource& password,
                    TCallerChannel& channel, TArchiveErrorProc onError, TOutcome& outcome) {
  std::vector<TUpdateItem> fresh;
  std::map<std::wstring, size_t> freshByName;
  TSourceCollector collector(excludes, fresh, freshByName);
  for (const auto& source : sources) {
    // A missing source does not end the work unless the caller says so. The failure stays in
    // outcome, so the export returns 0 even if the archive is then written from the other sources.
    if (!collector.Collect(source)) {
      outcome.Fail(kArchiveErrNotFound);
      int32_t answer = 1;
      if (onError)
        answer = channel.CallOnCaller([&]() { return onError(source.c_str(), kArchiveErrNotFound); });
      if (answer == kErrorAnswerStop)
        throw TArchiveFailure{kArchiveErrNotFound};
    }
  }

  bool exists = GetFileAttributesW(archivePath.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!exists || mode == kCreateModeFresh) {
    // If sources were missing, that code is the better explanation; otherwise the items were all
    // excluded or none were named.
    if (fresh.empty())
      throw TArchiveFailure{outcome.Code ? outcome.Code : kArchiveErrNoFiles};
    size_t cut = archivePath.find_last_of(L"\\/");
    if (cut != std::wstring::npos)
      CreateFolders(archivePath.substr(0, cut));
    WriteArchive(archivePath, nullptr, fresh, switches, password, channel, onError, outcome);
    return;
  }
  TOpenArchive arc;
  OpenArchive(archivePath, password, arc);
  std::vector<TUpdateItem> items;
  std::map<std::wstring, size_t> byName;
  ReadExistingItems(arc, items, byName);
  for (const auto& item : fresh) {
    auto at = byName.find(Lower(item.Name));
    if (at == byName.end()) {
      // New names join the map as well, with their position taken before the item is added.
      byName[Lower(item.Name)] = items.size();
      items.push_back(item);
      continue;
    }
    TUpdateItem& old = items[at->second];
    // In update mode a file replaces its entry only if it is clearly newer. Folders skip the time
    // test, and in the other merging mode the disk item always wins.
    if (mode == kCreateModeUpdate && !item.IsDir && !LaterThan(item.MTime, old.MTime))
      continue;
    // Overwrites the whole record, including FromArchive, so the writer reads the file from disk
    // and no longer copies the old data.
    old = item;
  }
  WriteArchive(archivePath, &arc, items, switches, password, channel, onError, outcome);
}

// Rewrites the archive with only the entries that match no pattern. The kept records retain their
// old indices: if the middle one of three goes, positions 0 and 1 of the new list refer to entries
// 0 and 2.
void DeleteItems(const std::wstring& archivePath, const std::vector<std::wstring>& patterns,
                 TPasswordSource& password, TCallerChannel& channel, TArchiveErrorProc onError,
                 TOutcome& outcome) {
  TOpenArchive arc;
  OpenArchive(archivePath, password, arc);
  std::vector<TUpdateItem> all, kept;
  std::map<std::wstring, size_t> byName;
  ReadExistingItems(arc, all, byName);
  for (const auto& item : all) {
    bool drop = std::any_of(patterns.begin(), patterns.end(),
                            [&](const std::wstring& p) { return ArchiveItemMatches(p, item.Name); });
    if (!drop)
      kept.push_back(item);
  }
  if (kept.size() == all.size()) {
    arc.Close();
    return; // nothing to delete: the archive stays as it is
  }
  // No switches are passed, but WriteArchive still keeps encrypted headers encrypted through the
  // state in arc.
  WriteArchive(archivePath, &arc, kept, TArchiveSwitches(), password, channel, onError, outcome);
}

// The list handle owns the entry records and their texts.
struct TListHandle {
  // The Path of each entry points into the string at the same position here, so neither vector may
  // change once OpenListArchive has set the pointers.
  std::vector<std::wstring> Paths;
  std::vector<TArchiveListEntry> Entries;
};

// ---- Memory-lock privilege ----

const wchar_t kLockMemoryRight[] = L"SeLockMemoryPrivilege";

// The LSA's status as a Windows error: "no such account or right" reads as ERROR_FILE_NOT_FOUND.
DWORD LsaError(NTSTATUS status) { return LsaNtStatusToWinError(status); }

struct TClosePolicy {
  void operator()(void* policy) const { LsaClose(policy); }
};

// The first call only asks for the size. The buffer then holds a TOKEN_USER whose Sid points into
// the same buffer, so it must stay alive and unchanged as long as the SID is in use.
bool CurrentUserSid(std::vector<BYTE>& buffer) {
  TOwnedKernel token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out()))
    return false;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  buffer.assign(size ? size : 1, 0);
  return size && GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size);
}

// Looks for the privilege in the token of this process, whether or not it is enabled there. The
// token is filled at logon, so a right granted or removed since then does not show yet. The LUID
// is looked up by name because it is not a fixed number.
bool TokenHasLockMemory() {
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, kLockMemoryRight, &luid))
    return false;
  TOwnedKernel token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out()))
    return false;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  bool found = false;
  if (size && GetTokenInformation(token.Get(), TokenPrivileges, buffer.data(), size, &size)) {
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
      if (privileges->Privileges[i].Luid.LowPart == luid.LowPart &&
          privileges->Privileges[i].Luid.HighPart == luid.HighPart)
        found = true;
  }
  return found;
}

// Runs fn with an open policy handle and the user's SID; -2 when no policy.
int32_t WithPolicy(ACCESS_MASK access, const std::function<int32_t(LSA_HANDLE, PSID)>& fn) {
  std::vector<BYTE> user;
  if (!CurrentUserSid(user))
    return kLockError;
  LSA_OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof(attributes);
  TOwnedHandle<TClosePolicy> policy;
  if (LsaError(LsaOpenPolicy(nullptr, &attributes, access, policy.Out())) != ERROR_SUCCESS)
    return kLockPolicyError;
  // The SID and the policy handle are valid only during this call, so fn must not keep either of
  // them.
  return fn(policy.Get(), reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// The lengths are in bytes: the 21 characters of the name give a Length of 42, and with the final
// zero a MaximumLength of 44. The buffer is the constant itself, so nothing has to be freed.
LSA_UNICODE_STRING LockRightName() {
  LSA_UNICODE_STRING name;
  name.Buffer = const_cast<PWSTR>(kLockMemoryRight);
  name.Length = static_cast<USHORT>(wcslen(kLockMemoryRight) * sizeof(wchar_t));
  name.MaximumLength = name.Length + sizeof(wchar_t);
  return name;
}

} // namespace

extern "C" {

int32_t VEKAPI CreateArchive(const wchar_t* archive, uint32_t kind, const TSZW_TARGETFILES* first,
                             const TSZW_TARGETFILES* second, uint32_t mode, const wchar_t* switches,
                             const wchar_t* password, TArchiveProgressProc progress,
                             TArchiveErrorProc error, uint32_t) {
  TArchiveSwitches parsed;
  // Refused here, before any thread starts: a missing path, another archive kind, an unknown mode
  // or switches that cannot be parsed. As these paths bypass RunOperation, they set the error code
  // themselves.
  if (!archive || !*archive || kind != kArchiveKind7z || mode > kCreateModeUpdate ||
      !ParseArchiveSwitches(Text(switches), parsed)) {
    g_lastError = kArchiveErrBadArgument;
    return 0;
  }
  TCallerChannel channel;
  // There is no password callback for this export: an empty password means writing without
  // encryption, and an existing archive with encrypted headers cannot then be opened.
  TPasswordSource source(password, nullptr, &channel);
  std::wstring path = archive;
  auto sources = Items(first), excludes = Items(second);
  return RunOperation(channel, progress, [&](TOutcome& outcome) {
    CreateOrUpdate(path, mode, sources, excludes, parsed, source, channel, error, outcome);
  });
}

// The item list counts only when retry is nonzero; with 0 everything is extracted, whatever the
// list holds. Folders are kept only for exactly kExtractPathsKept, and any other value puts all
// files directly into the target.
int32_t VEKAPI ExtractArchive(const wchar_t* archive, uint32_t retry, const wchar_t* target,
                              const TSZW_TARGETFILES* items, uint32_t pathFlag,
                              const wchar_t* password, TArchivePasswordProc passwordProc,
                              TArchiveProgressProc progress, TArchiveErrorProc error,
                              TArchiveOverwriteProc overwrite) {
  if (!archive || !*archive || !target || !*target) {
    g_lastError = kArchiveErrBadArgument;
    return 0;
  }
  TCallerChannel channel;
  TPasswordSource source(password, passwordProc, &channel);
  std::wstring path = archive, folder = WithSlash(target);
  auto list = Items(items);
  return RunOperation(channel, progress, [&](TOutcome& outcome) {
    ExtractOrTest(path, folder, list, retry != 0, pathFlag == kExtractPathsKept, false, source,
                  channel, error, overwrite, outcome);
  });
}

int32_t VEKAPI TestArchive(const wchar_t* archive, uint32_t, uint32_t, uint32_t, uint32_t,
                           const wchar_t* password, TArchivePasswordProc passwordProc,
                           TArchiveProgressProc progress) {
  if (!archive || !*archive) {
    g_lastError = kArchiveErrBadArgument;
    return 0;
  }
  TCallerChannel channel;
  TPasswordSource source(password, passwordProc, &channel);
  std::wstring path = archive;
  return RunOperation(channel, progress, [&](TOutcome& outcome) {
    // The target stays empty because a test creates no folder and no file. With no error procedure
    // a bad item does not stop the test; the first failure becomes the result.
    ExtractOrTest(path, std::wstring(), {}, false, true, true, source, channel, nullptr, nullptr,
                  outcome);
  });
}

int32_t VEKAPI DeleteFromArchive(const wchar_t* archive, uint32_t, const TSZW_TARGETFILES* items,
                                 uint32_t, uint32_t, uint32_t, const wchar_t* password, uint32_t,
                                 TArchiveProgressProc progress, TArchiveErrorProc error) {
  auto list = Items(items);
  // An empty list is refused here, unlike in extraction, where it stands for everything.
  if (!archive || !*archive || list.empty()) {
    g_lastError = kArchiveErrBadArgument;
    return 0;
  }
  TCallerChannel channel;
  TPasswordSource source(password, nullptr, &channel);
  std::wstring path = archive;
  return RunOperation(channel, progress, [&](TOutcome& outcome) {
    DeleteItems(path, list, source, channel, error, outcome);
  });
}

void* VEKAPI OpenListArchive(const wchar_t* archive, uint32_t, TArchivePasswordProc passwordProc,
                             uint32_t, uint32_t, uint32_t, const wchar_t* password,
                             TArchiveListEntry** entries, uint32_t* count) {
  // The outputs are cleared before anything can fail, so a caller that ignores the result does not
  // read old values.
  if (entries)
    *entries = nullptr;
  if (count)
    *count = 0;
  if (!archive || !*archive || !entries || !count) {
    g_lastError = kArchiveErrBadArgument;
    return nullptr;
  }
  auto handle = std::make_unique<TListHandle>();
  TCallerChannel channel;
  TPasswordSource source(password, passwordProc, &channel);
  std::wstring path = archive;
  bool ok = RunOperation(channel, nullptr, [&](TOutcome&) {
    TOpenArchive arc;
    OpenArchive(path, source, arc);
    UInt32 n = 0;
    Check(arc.Archive->GetNumberOfItems(&n), kArchiveErrDataError);
    handle->Paths.reserve(n);
    handle->Entries.resize(n);
    for (UInt32 i = 0; i < n; ++i) {
      handle->Paths.push_back(StringProp(arc.Archive, i, kpidPath));
      TArchiveListEntry& e = handle->Entries[i];
      e = TArchiveListEntry{};
      e.Size = NumberProp(arc.Archive, i, kpidSize);
      e.PackedSize = NumberProp(arc.Archive, i, kpidPackSize);
      e.ModifiedUtc = NumberProp(arc.Archive, i, kpidMTime);
      e.Attributes = static_cast<uint32_t>(NumberProp(arc.Archive, i, kpidAttrib));
      // Makes folders recognisable by their attributes even when the archive stores the folder
      // mark separately.
      if (BoolProp(arc.Archive, i, kpidIsDir))
        e.Attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    arc.Close();
  });
  if (!ok)
    return nullptr;
  // Set only after the work has succeeded and all paths are in place, as the entries hold bare
  // pointers to the texts.
  for (size_t i = 0; i < handle->Entries.size(); ++i)
    handle->Entries[i].Path = handle->Paths[i].c_str();
  *entries = handle->Entries.empty() ? nullptr : handle->Entries.data();
  *count = static_cast<uint32_t>(handle->Entries.size());
  // From here the caller owns the handle and must give it to CloseListArchive. An empty archive
  // gives a valid handle with null entries and a count of 0, so only a null handle means failure.
  return handle.release();
}

// Frees the entries and their texts together, so no pointer from the list may be used afterwards.
// Null is allowed.
void VEKAPI CloseListArchive(void* handle) { delete static_cast<TListHandle*>(handle); }

uint32_t VEKAPI GetLastArchiveError() { return g_lastError; }

// Adding a right creates the account's entry in the policy if it has none, hence
// POLICY_CREATE_ACCOUNT. The tokens of running processes do not change through this.
int32_t VEKAPI AddLockMemoryPrivilege() {
  return WithPolicy(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, [](LSA_HANDLE policy, PSID sid) {
    LSA_UNICODE_STRING name = LockRightName();
    return LsaError(LsaAddAccountRights(policy, sid, &name, 1)) == ERROR_SUCCESS ? 0 : kLockError;
  });
}

int32_t VEKAPI DeleteLockMemoryPrivilege() {
  return WithPolicy(POLICY_LOOKUP_NAMES, [](LSA_HANDLE policy, PSID sid) {
    LSA_UNICODE_STRING name = LockRightName();
    // FALSE limits the removal to the one named right; TRUE would take all rights from the
    // account. If the account has no such entry, the wanted state is already reached and that
    // counts as success.
    DWORD error = LsaError(LsaRemoveAccountRights(policy, sid, FALSE, &name, 1));
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? 0 : kLockError;
  });
}

// Compares the policy, which holds for the next logon, with the token, which holds now. Granted
// and in the token is kLockLarge, granted but not yet in the token kLockPendingLarge, removed but
// still in the token kLockPendingSmall, and in neither kLockSmall.
int32_t VEKAPI CheckLockMemoryPrivilege() {
  return WithPolicy(POLICY_LOOKUP_NAMES, [](LSA_HANDLE policy, PSID sid) -> int32_t {
    LSA_UNICODE_STRING* rights = nullptr;
    ULONG count = 0;
    bool granted = false;
    DWORD error = LsaError(LsaEnumerateAccountRights(policy, sid, &rights, &count));
    // Not found means that the account has no rights of its own, so granted stays false and the
    // token still decides between the two small results. The names are built from their byte
    // length, because an LSA string need not end with a zero.
    if (error == ERROR_SUCCESS) {
      for (ULONG i = 0; i < count; ++i)
        if (std::wstring(rights[i].Buffer, rights[i].Length / sizeof(wchar_t)) == kLockMemoryRight)
          granted = true;
      LsaFreeMemory(rights);
    } else if (error != ERROR_FILE_NOT_FOUND) {
      return kLockError;
    }
    bool inToken = TokenHasLockMemory();
    if (granted)
      return inToken ? kLockLarge : kLockPendingLarge;
    return inToken ? kLockPendingSmall : kLockSmall;
  });
}

} // extern "C"
