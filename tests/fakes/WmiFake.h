#pragma once
// A WMI that answers from tables: class name -> objects of property values
// by name. Connect waits for an event when one is set, like a computer that
// does not answer.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/Wmi.h"

class TFakeWmi : public IWmiQuery {
public:
  using TObject = std::map<std::wstring, TVariant>;
  std::map<std::wstring, std::vector<TObject>> classes;
  bool reachable = true;
  bool failQueries = false;
  HANDLE connectGate = nullptr;
  std::vector<std::wstring> asked; // class names in query order

  bool SelectAll(const std::wstring& className, const std::vector<std::wstring>& properties,
                 std::vector<TWmiObject>& objects) override {
    asked.push_back(className);
    if (failQueries) return false;
    for (const TObject& object : classes[className]) {
      TWmiObject values;
      for (const auto& name : properties) {
        auto it = object.find(name);
        values.push_back(it == object.end() ? TVariant::Null() : it->second);
      }
      objects.push_back(std::move(values));
    }
    return true;
  }
  bool Connect(const std::wstring&) override {
    if (connectGate) WaitForSingleObject(connectGate, 30000);
    return reachable;
  }
};
using TWmiBinding = TSeamScope<BindWmiQuery>;
