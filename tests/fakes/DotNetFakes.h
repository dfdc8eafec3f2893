#pragma once
// Records what goes into and out of the global assembly cache.
#include <memory>
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/DotNet.h"

class TFakeAssemblyCaches : public IAssemblyCacheProvider {
public:
  struct TCall {
    bool Install;
    std::wstring Assembly, Identifier;
    bool Flag; // force refresh, or without reference
  };
  bool succeeds = true;
  int opened = 0;
  std::vector<TCall> calls;

  std::unique_ptr<IGlobalAssemblyCache> Open() override {
    ++opened;
    return std::make_unique<TCache>(*this);
  }

private:
  class TCache : public IGlobalAssemblyCache {
  public:
    explicit TCache(TFakeAssemblyCaches& owner) : owner_(owner) {}
    bool InstallAssembly(const std::wstring& path, const std::wstring& identifier, bool force) override {
      owner_.calls.push_back({true, path, identifier, force});
      return owner_.succeeds;
    }
    bool UninstallAssembly(const std::wstring& name, const std::wstring& identifier, bool without) override {
      owner_.calls.push_back({false, name, identifier, without});
      return owner_.succeeds;
    }

  private:
    TFakeAssemblyCaches& owner_;
  };
};

using TAssemblyCacheBinding = TSeamScope<BindAssemblyCacheProvider>;

// Records each tool run as "tool|parameters|folder"; run N exits with
// exitCodes[N] (0 past the end), or with exitCode when that list is empty.
class TRecordingFrameworkTools : public IFrameworkTools {
public:
  std::vector<long> exitCodes;
  long exitCode = 0;
  std::vector<std::wstring> runs;
  long Run(const std::wstring& tool, const std::wstring& parameters, const std::wstring& folder) override {
    runs.push_back(tool + L"|" + parameters + L"|" + folder);
    if (exitCodes.empty()) return exitCode;
    return runs.size() <= exitCodes.size() ? exitCodes[runs.size() - 1] : 0;
  }
};

using TFrameworkToolsBinding = TSeamScope<BindFrameworkTools>;
