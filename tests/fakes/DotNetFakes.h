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
