/*
 * Carries out the one extraction described in a request file and puts the error text where the
 * request was. A missing request or archive ends it earlier, with an exit code and no answer.
 */
#include "system/ExtractionChild.h"

#include <windows.h>

#include "system/ArchiveLibrary.h"
#include "system/ExtractRoutes.h"
#include "archive/ArchiveText.h"

int RunExtractionChild(const std::wstring& requestFile) {
  TChildRequest request;
  if (!ReadChildRequest(requestFile, request))
    return kChildRequestMissing;
  DWORD archiveAttr = GetFileAttributesW(request.Archive.c_str());
  if (request.Archive.empty() || archiveAttr == INVALID_FILE_ATTRIBUTES || (archiveAttr & FILE_ATTRIBUTE_DIRECTORY))
    return kChildArchiveMissing;
  SetExtractionChildProcess(true);
  std::wstring password, errorText;
  if (!UnprotectPassword(request.ProtectedPassword, password))
    errorText = ArchiveErrorText(kArchiveErrWrongPassword);
  else
    ExtractArchiveItems(request.Archive, password, request.Target, request.PathFlag, request.OverwriteFlag, errorText,
                        request.Items.empty() ? nullptr : &request.Items);
  // The plain password is wiped as soon as the extraction has used it.
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  WriteChildAnswer(requestFile, errorText);
  // Also returned after a failed extraction: the answer's error text tells that.
  return kChildDone;
}
