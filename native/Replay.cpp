#include "native/Replay.h"

#include "foundation/Seam.h"

namespace {

class TRealReplaySystem : public IReplaySystem {
public:
  bool DeleteService(const std::wstring&, DWORD& code) override {
    code = ERROR_CALL_NOT_IMPLEMENTED;
    return false;
  }
  bool UninstallAssembly(const std::wstring&, const std::wstring&, DWORD& code) override {
    code = ERROR_CALL_NOT_IMPLEMENTED;
    return false;
  }
  bool RemoveOdbcDsn(const std::wstring&, const std::wstring&, bool) override { return false; }
  bool Unregister(const std::wstring&, DWORD& code) override {
    code = ERROR_CALL_NOT_IMPLEMENTED;
    return false;
  }
  void BroadcastEnvironmentChange() override {}
};

TRealReplaySystem realReplaySystem;
TSeam<IReplaySystem> replaySystemSeam(realReplaySystem);

} // namespace

IReplaySystem& ReplaySystem() { return replaySystemSeam.Get(); }
IReplaySystem* BindReplaySystem(IReplaySystem* replacement) { return replaySystemSeam.Bind(replacement); }

TReplayResult ReplayNativeLogs(IReplayHost&, TReplayMode, const std::wstring&, TNativeUndoLog&) { return {}; }
int NativeUninstallExecutor(IReplayHost& host, bool uninstall, const std::wstring& productCode) {
  return ReplayNativeLogs(host, uninstall ? TReplayMode::Uninstall : TReplayMode::Rollback, productCode).Code;
}
bool RollBackUnfinishedRun(IReplayHost&, const std::wstring&, bool, const std::wstring&) { return false; }
