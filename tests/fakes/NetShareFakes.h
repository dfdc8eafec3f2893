/*
 * Both calls store their arguments first and then return the one status the test chose, so refused
 * requests are recorded too.
 */
#pragma once
// Records share calls: Wine refuses every share.
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/NetShares.h"

class TFakeNetShares : public INetShares {
public:
  struct TShare {
    std::wstring computer, name, path, remark, sddl;
  };
  std::vector<TShare> added;
  std::vector<std::wstring> deleted; // "computer|name"
  // Zero unless the test sets an error.
  DWORD status = 0;

  DWORD Add(const std::wstring& computer, const std::wstring& name, const std::wstring& path,
            const std::wstring& remark, PSECURITY_DESCRIPTOR security) override {
    LPWSTR text = nullptr;
    std::wstring sddl;
    // Only the access list is turned into text, so owner and group never appear in sddl. If the
    // conversion fails, sddl stays empty and the share is still recorded.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
      sddl = text;
      LocalFree(text);
    }
    added.push_back({computer, name, path, remark, sddl});
    return status;
  }
  DWORD Delete(const std::wstring& computer, const std::wstring& name) override {
    deleted.push_back(computer + L"|" + name);
    return status;
  }
};

using TNetSharesBinding = TSeamScope<BindNetShares>;
