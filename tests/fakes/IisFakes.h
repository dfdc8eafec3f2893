/*
 * Tests seed a tree of nodes for a host, and the code under test walks it through small wrapper
 * objects. A wrapper shares its node instead of copying it, so a change made through one shows up
 * in the test and in other wrappers of that node. Each node keeps its own log, which gives the
 * order of calls on one object but not across objects. A host must be seeded with Service or
 * AddSite before WebService can open it. Wrappers refer back to the metabase, so it must outlive
 * them.
 */
#pragma once
// A metabase in memory behind the IIS automation seam: one web service per
// host, objects with properties, children and method calls, each recorded.
// Wine has no IIS: the real "IISNamespace" cannot be created there.
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/IisAdministration.h"

class TFakeMetabase : public IIisNamespace {
public:
  struct TNode {
    std::wstring Class, Name;
    std::map<std::wstring, std::wstring> Properties;
    std::vector<std::shared_ptr<TNode>> Children;
    std::vector<std::wstring> Log; // "Put X=Y", "SetInfo", "Call M(a,b)", "MimeMap .x=t"
    // Class and name must both match exactly, case included. Null means not found, which the
    // wrappers turn into an exception.
    std::shared_ptr<TNode> Child(const std::wstring& cls, const std::wstring& name) const {
      for (const auto& child : Children)
        if (child->Class == cls && child->Name == name) return child;
      return nullptr;
    }
    // Neither checks for duplicates nor logs; Create does both. Seeded nodes therefore start with
    // an empty log.
    std::shared_ptr<TNode> Add(const std::wstring& cls, const std::wstring& name) {
      auto node = std::make_shared<TNode>();
      node->Class = cls;
      node->Name = name;
      Children.push_back(node);
      return node;
    }
  };

  std::map<std::wstring, std::shared_ptr<TNode>> services; // by host
  // A method named here is still logged before its call throws.
  std::set<std::wstring> failingMethods;
  std::vector<std::wstring> hostsOpened;
  // The account a new site of this metabase shows; none when empty.
  std::wstring newSiteAnonymousUser;

  std::shared_ptr<TNode> Service(const std::wstring& host = L"localhost") {
    // Indexing adds a null entry for a new host, filled just below, so later calls for that host
    // return the same node.
    auto& service = services[host];
    if (!service) {
      service = std::make_shared<TNode>();
      service->Class = L"IIsWebService";
      service->Name = L"W3SVC";
    }
    return service;
  }
  // A site with its root folder.
  std::shared_ptr<TNode> AddSite(int index, const std::wstring& comment, const std::wstring& status = L"2",
                                 const std::wstring& host = L"localhost") {
    // The index becomes the node's name as text: AddSite(1, L"Shop") is found as "IIsWebServer"
    // "1".
    auto site = Service(host)->Add(L"IIsWebServer", std::to_wstring(index));
    site->Properties[L"ServerComment"] = comment;
    site->Properties[L"Status"] = status;
    site->Add(L"IIsWebVirtualDir", L"Root");
    return site;
  }

  std::unique_ptr<IIisObject> WebService(const std::wstring& host) override {
    hostsOpened.push_back(host);
    // Looks up without inserting, so asking for an unknown host throws and leaves no service
    // behind. The attempt is already in hostsOpened.
    auto it = services.find(host);
    if (it == services.end()) throw std::runtime_error("no IIS on that host");
    return std::make_unique<TObject>(*this, it->second);
  }

private:
  // Values are kept as text: the number 2 becomes "2" and true becomes "True".
  static std::wstring Text(const TIisValue& value) {
    if (const auto* text = std::get_if<std::wstring>(&value)) return *text;
    if (const auto* number = std::get_if<int32_t>(&value)) return std::to_wstring(*number);
    return std::get<bool>(value) ? L"True" : L"False";
  }

  class TObject : public IIisObject {
  public:
    TObject(TFakeMetabase& owner, std::shared_ptr<TNode> node) : owner_(owner), node_(std::move(node)) {}
    std::unique_ptr<IIisObject> GetObject(const std::wstring& cls, const std::wstring& name) override {
      auto child = node_->Child(cls, name);
      if (!child) throw std::runtime_error("no such object");
      return std::make_unique<TObject>(owner_, child);
    }
    std::unique_ptr<IIisObject> Create(const std::wstring& cls, const std::wstring& name) override {
      if (node_->Child(cls, name)) throw std::runtime_error("exists");
      node_->Log.push_back(L"Create " + cls + L" " + name);
      auto child = node_->Add(cls, name);
      // A new site stands stopped.
      if (cls == L"IIsWebServer") child->Properties[L"Status"] = L"4";
      // Applies to sites made through Create; AddSite leaves the property unset, and Get then
      // throws for it.
      if (cls == L"IIsWebServer" && !owner_.newSiteAnonymousUser.empty())
        child->Properties[L"AnonymousUserName"] = owner_.newSiteAnonymousUser;
      return std::make_unique<TObject>(owner_, child);
    }
    void Delete(const std::wstring& cls, const std::wstring& name) override {
      auto child = node_->Child(cls, name);
      if (!child) throw std::runtime_error("no such object");
      // Only the parent's link goes: a wrapper still holding the node can go on using it.
      std::erase(node_->Children, child);
      node_->Log.push_back(L"Delete " + cls + L" " + name);
    }
    std::wstring Get(const std::wstring& property) override {
      // Class and Name come from the node itself, so a Put under either name is logged but does
      // not change what Get returns.
      if (property == L"Class") return node_->Class;
      if (property == L"Name") return node_->Name;
      auto it = node_->Properties.find(property);
      if (it == node_->Properties.end()) throw std::runtime_error("no such property");
      return it->second;
    }
    void Put(const std::wstring& property, const TIisValue& value) override {
      // Takes effect at once; SetInfo only leaves a log entry, so a test that cares about saving
      // must check the log.
      node_->Properties[property] = Text(value);
      node_->Log.push_back(L"Put " + property + L"=" + Text(value));
    }
    void SetInfo() override { node_->Log.push_back(L"SetInfo"); }
    void Call(const std::wstring& method, const std::vector<TIisValue>& arguments) override {
      std::wstring text = L"Call " + method + L"(";
      for (size_t i = 0; i < arguments.size(); ++i) text += (i ? L"," : L"") + Text(arguments[i]);
      node_->Log.push_back(text + L")");
      // Thrown before the state change below, so a failing Start leaves Status as it was.
      if (owner_.failingMethods.count(method)) throw std::runtime_error("method failed");
      static const std::map<std::wstring, std::wstring> states = {
          {L"Start", L"2"}, {L"Stop", L"4"}, {L"Pause", L"6"}, {L"Continue", L"2"}};
      // Methods outside the table are logged and change nothing else.
      auto state = states.find(method);
      if (state != states.end()) node_->Properties[L"Status"] = state->second;
    }
    std::vector<std::unique_ptr<IIisObject>> Children() override {
      std::vector<std::unique_ptr<IIisObject>> children;
      // The list is a snapshot, so deleting children while going through it does not disturb the
      // loop.
      for (const auto& child : node_->Children) children.push_back(std::make_unique<TObject>(owner_, child));
      return children;
    }
    void AddMimeMap(const std::wstring& extension, const std::wstring& type) override {
      node_->Log.push_back(L"MimeMap " + extension + L"=" + type);
    }

  private:
    TFakeMetabase& owner_;
    std::shared_ptr<TNode> node_;
  };
};

using TIisBinding = TSeamScope<BindIisNamespace>;

// Makes HKEY_LOCAL_MACHINE (a test's redirected one) say which IIS is installed.
inline bool WriteIisVersion(DWORD major, DWORD minor) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\INetStp", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The minor version is written only if the major one succeeded; the key is closed either way.
  const bool written =
      RegSetValueExW(key, L"MajorVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), sizeof(major)) == 0 &&
      RegSetValueExW(key, L"MinorVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), sizeof(minor)) == 0;
  RegCloseKey(key);
  return written;
}
