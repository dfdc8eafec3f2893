#include "foundation/OperationRecordQueue.h"

#include "foundation/VariableManager.h"

namespace {

std::vector<std::pair<std::wstring, std::wstring>>& PropertyQueue() {
  static std::vector<std::pair<std::wstring, std::wstring>> queue;
  return queue;
}

} // namespace

void SetMsiProperty(const std::wstring& name, const std::wstring& value) {
  PropertyQueue().emplace_back(name, value);
}

const std::vector<std::pair<std::wstring, std::wstring>>& QueuedMsiProperties() { return PropertyQueue(); }

void ClearQueuedMsiProperties() { PropertyQueue().clear(); }

std::vector<std::wstring>& OpRecords() {
  static std::vector<std::wstring> records;
  return records;
}

void AddParLine(const std::wstring& text) { OpRecords().push_back(EncodeNewlines(text)); }
