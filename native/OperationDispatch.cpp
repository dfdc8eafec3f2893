// The native operations by name: the worker runs each through
// ExecuteNativeOperation (declared with the worker, native/NativeWorker.h).
#include <string>
#include <vector>

#include "foundation/VariableManager.h"
#include "native/AssemblyOperations.h"
#include "native/NativeArguments.h"
#include "native/NativeOperations.h"
#include "native/NativeWorker.h"
#include "native/OdbcOperations.h"
#include "native/ServiceOperations.h"

namespace {

bool IsAssemblyOperation(const std::wstring& command) { return command == kOpInstallAssembly; }
bool ExecuteAssemblyOperation(TNativeThread& thread, const std::wstring&, const std::vector<std::wstring>& items) {
  return InstallAssemblyOperation(thread, items);
}

// One row per family of operations.
struct TOperationFamily {
  bool (*Handles)(const std::wstring& command);
  bool (*Execute)(TNativeThread& thread, const std::wstring& command, const std::vector<std::wstring>& items);
};
constexpr TOperationFamily kFamilies[] = {
    {IsFileOperation, ExecuteFileOperation},
    {IsServiceOperation, ExecuteServiceOperation},
    {IsOdbcOperation, ExecuteOdbcOperation},
    {IsAssemblyOperation, ExecuteAssemblyOperation},
};

} // namespace

bool ExecuteNativeOperation(TNativeThread& thread) {
  const std::wstring name = thread.Command;
  NativeLog(L"        <" + name + L">");
  std::vector<std::wstring> items = CommaTextToList(thread.Arguments);
  for (const TOperationFamily& family : kFamilies) {
    if (!family.Handles(name)) continue;
    if (!family.Execute(thread, name, items)) return false;
    break;
  }
  // The ending line: the operation reached its end.
  NativeLog(L"        </" + name + L">");
  return true;
}
