/*
 * Keeps ordered lists in the bound run, so binding another run switches them all. Properties and
 * par lines get their newlines encoded on entry, while text pushed straight into a list handed out
 * by reference does not.
 */
#include "foundation/OperationRecordQueue.h"

#include "foundation/VariableManager.h"

namespace {

std::vector<std::pair<std::wstring, std::wstring>>& PropertyQueue() { return OperationQueues().MsiProperties; }

} // namespace

// Appends without looking for the name: queueing A=1 and then A=2 keeps both pairs, in that order.
void QueueMsiProperty(const std::wstring& name, const std::wstring& value) {
  PropertyQueue().emplace_back(name, EncodeNewlines(value));
}

void SetMsiProperty(const std::wstring& name, const std::wstring& value) { QueueMsiProperty(name, value); }

const std::vector<std::pair<std::wstring, std::wstring>>& QueuedMsiProperties() { return PropertyQueue(); }

std::vector<std::pair<std::wstring, std::wstring>> TakeQueuedMsiProperties() {
  std::vector<std::pair<std::wstring, std::wstring>> taken;
  // The swap empties the queue without copying the pairs, so a second take returns nothing until
  // more is queued.
  taken.swap(PropertyQueue());
  return taken;
}

void ClearQueuedMsiProperties() { PropertyQueue().clear(); }

TMsiInstanceState& MsiInstanceState() { return OperationQueues().MsiInstance; }

std::vector<std::wstring>& ShortcutRecords() { return OperationQueues().ShortcutRecords; }

std::vector<std::wstring>& MsiShortcutTexts() { return OperationQueues().MsiShortcutTexts; }

std::vector<std::wstring>& MsiProgIdTexts() { return OperationQueues().MsiProgIdTexts; }

std::vector<std::wstring>& OpRecords() { return OperationQueues().OpRecords; }

void AddParLine(const std::wstring& text) { OpRecords().push_back(EncodeNewlines(text)); }
