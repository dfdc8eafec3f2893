#pragma once
// Local WMI queries ("SELECT * FROM class" in root\cimv2). Wine answers only
// part of the classes, so the engine reaches WMI through this seam.
#include <windows.h>
#include <oaidl.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "system/Automation.h"

// One returned object: the values of the asked properties, in the order asked.
using TWmiObject = std::vector<TVariant>;

class IWmiQuery {
public:
  virtual ~IWmiQuery() = default;
  // Every object of the class, in enumeration order. False when WMI cannot
  // be reached or the query fails.
  virtual bool SelectAll(const std::wstring& className, const std::vector<std::wstring>& properties,
                         std::vector<TWmiObject>& objects) = 0;
  // Connects to root\CIMV2 of the machine ("" or "." : this one), waiting at
  // most the service's own two-minute limit; true when that succeeds.
  virtual bool Connect(const std::wstring& machine) = 0;
};
IWmiQuery& WmiQuery();
IWmiQuery* BindWmiQuery(IWmiQuery* replacement);
// The production implementation, which a run binds at its start.
IWmiQuery& RealWmiQuery();

bool TestWmiConnection(const std::wstring& machine);

// The base board's manufacturer and product, lower-cased ("" when unknown).
std::wstring BaseBoardText();
// The real board's text once this run asked (system/SystemRun.h holds it).
struct TBaseBoardMemo {
  std::mutex Lock;
  std::optional<std::wstring> Known;
};
TBaseBoardMemo& BaseBoardMemo();
