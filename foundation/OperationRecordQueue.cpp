#include "foundation/OperationRecordQueue.h"

#include "foundation/VariableManager.h"

namespace {

std::vector<std::pair<std::wstring, std::wstring>>& PropertyQueue() {
  static std::vector<std::pair<std::wstring, std::wstring>> queue;
  return queue;
}

} // namespace

void QueueMsiProperty(const std::wstring& name, const std::wstring& value) {
  PropertyQueue().emplace_back(name, EncodeNewlines(value));
}

void SetMsiProperty(const std::wstring& name, const std::wstring& value) { QueueMsiProperty(name, value); }

const std::vector<std::pair<std::wstring, std::wstring>>& QueuedMsiProperties() { return PropertyQueue(); }

std::vector<std::pair<std::wstring, std::wstring>> TakeQueuedMsiProperties() {
  std::vector<std::pair<std::wstring, std::wstring>> taken;
  taken.swap(PropertyQueue());
  return taken;
}

void ClearQueuedMsiProperties() { PropertyQueue().clear(); }

TMsiInstanceState& MsiInstanceState() {
  static TMsiInstanceState state;
  return state;
}

std::vector<std::wstring>& ShortcutRecords() {
  static std::vector<std::wstring> records;
  return records;
}

std::vector<std::wstring>& MsiShortcutTexts() {
  static std::vector<std::wstring> texts;
  return texts;
}

std::vector<std::wstring>& MsiProgIdTexts() {
  static std::vector<std::wstring> texts;
  return texts;
}

std::vector<std::wstring>& OpRecords() {
  static std::vector<std::wstring> records;
  return records;
}

void AddParLine(const std::wstring& text) { OpRecords().push_back(EncodeNewlines(text)); }
