/*
 * Keeps the configuration as a tree of shared nodes and hands out COM objects that are thin views
 * of them. A test fills a TState and passes a TAdminManager to the code under test, which goes
 * from a section to its elements, collections, properties and methods. Writes land at once in the
 * nodes the test reads afterwards; a commit is only counted and logged. A view shares ownership of
 * its node, so a node taken out of the tree lives on while a view holds it. The TState is held by
 * plain pointer and must outlive the views that use it.
 */
#pragma once
// A configuration system in memory behind the interfaces of the IIS 7+
// administration objects, for the IIS wrappers' tests (Wine has no IIS).
// Sections are made on first use per location; every change, method run
// and commit is also written to a log.
#include <windows.h>
#include <oleauto.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "companions/iisadmin/AppHostConfig.h"

namespace iisfake {

using namespace iisconfig;

// One shape serves sections, elements and collections alike: attributes by name, child elements by
// name, and the ordered items of its own collection.
struct TNode {
  std::wstring Name;
  std::map<std::wstring, std::wstring> Attributes;
  std::map<std::wstring, std::shared_ptr<TNode>> Children;
  std::vector<std::shared_ptr<TNode>> Items;
  // True for nodes named "site", so that only these offer Start and Stop.
  bool HasMethods = false;

  // A missing attribute reads as empty text, just like one that was set to empty. Names are
  // compared with exact case.
  std::wstring Get(const std::wstring& attribute) const {
    auto found = Attributes.find(attribute);
    return found == Attributes.end() ? L"" : found->second;
  }
  std::shared_ptr<TNode> Child(const std::wstring& name) {
    // A reference into the map, so filling it below stores the new child in the tree. Merely
    // asking for a child therefore creates it.
    auto& child = Children[name];
    if (!child) {
      child = std::make_shared<TNode>();
      child->Name = name;
    }
    return child;
  }
  // The first item whose ATTRIBUTE is VALUE.
  std::shared_ptr<TNode> Item(const std::wstring& attribute, const std::wstring& value) const {
    // An item without the attribute counts as having an empty one, so an empty VALUE finds the
    // first such item.
    for (const auto& item : Items)
      if (item->Get(attribute) == value) return item;
    return nullptr;
  }
};

struct TState {
  // A key looks like "system.applicationHost/sites|MACHINE/WEBROOT/APPHOST". Locations are
  // independent: nothing set for a server is inherited by a site or folder below it.
  std::map<std::wstring, std::shared_ptr<TNode>> Sections; // "section|location"
  std::vector<std::wstring> Log;
  int Commits = 0;
  // Set by a test to make CommitChanges answer E_ACCESSDENIED.
  bool FailCommit = false;

  std::shared_ptr<TNode> Section(const std::wstring& section, const std::wstring& location) {
    // The location is part of the key but not of the node's name, so log lines show the section
    // alone.
    auto& node = Sections[section + L"|" + location];
    if (!node) {
      node = std::make_shared<TNode>();
      node->Name = section;
    }
    return node;
  }
};

// The IUnknown part shared by all the objects here. They must be made with new, since the last
// Release deletes them.
template <typename Interface>
class TObject : public Interface {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Only IUnknown is answered; asking for the object's own interface gives E_NOINTERFACE.
    if (iid == IID_IUnknown) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A plain counter without interlocked steps, so an object is to be used from one thread at a
  // time.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --references_;
    if (!left) delete this;
    return left;
  }
  virtual ~TObject() = default;

private:
  // The first reference belongs to whoever receives the object. That is why the methods below can
  // put a new object straight into an out parameter without AddRef.
  ULONG references_ = 1;
};

// A null BSTR is a valid empty string and has to be tested before the copy. Taking the counted
// length keeps null characters inside the text.
inline std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// Names an attribute rather than holding it: each read looks in the node again, and the attribute
// need not exist until the first put_Value.
class TProperty : public TObject<IAppHostProperty> {
public:
  TProperty(std::shared_ptr<TNode> node, std::wstring name, TState* state)
      : node_(std::move(node)), name_(std::move(name)), state_(state) {}
  // The comma operator assigns the name and then returns S_OK. The caller owns the string and has
  // to free it.
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return *name = SysAllocString(name_.c_str()), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override {
    VariantInit(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(node_->Get(name_).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override {
    // Only strings are taken; a number or a boolean in the variant is refused, and neither the
    // node nor the log changes.
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    node_->Attributes[name_] = Text(value.bstrVal);
    // Gives lines such as "set limits@connectionTimeout=00:01:30".
    state_->Log.push_back(L"set " + node_->Name + L"@" + name_ + L"=" + Text(value.bstrVal));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StringValue(BSTR* value) override {
    *value = SysAllocString(node_->Get(name_).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Exception(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMetadata(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMetadata(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Schema(IUnknown**) override { return E_NOTIMPL; }

private:
  std::shared_ptr<TNode> node_;
  std::wstring name_;
  TState* state_;
};

// Declared ahead because collections hand out elements and elements hand out collections; the body
// follows once TElement is complete.
IAppHostElement* NewElementObject(std::shared_ptr<TNode> node, TState* state);

class TCollection : public TObject<IAppHostElementCollection> {
public:
  TCollection(std::shared_ptr<TNode> node, TState* state) : node_(std::move(node)), state_(state) {}
  HRESULT STDMETHODCALLTYPE get_Count(DWORD* count) override {
    *count = static_cast<DWORD>(node_->Items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IAppHostElement** element) override {
    // Items are reached by a zero-based VT_I4 index only. The negative test comes before the cast,
    // which would turn -1 into a huge number.
    if (index.vt != VT_I4 || index.lVal < 0 || static_cast<size_t>(index.lVal) >= node_->Items.size())
      return E_INVALIDARG;
    *element = NewElementObject(node_->Items[index.lVal], state_);
    return S_OK;
  }
  // Defined after TElement, whose node it needs.
  HRESULT STDMETHODCALLTYPE AddElement(IAppHostElement* element, int position) override;
  HRESULT STDMETHODCALLTYPE DeleteElement(VARIANT index) override {
    if (index.vt != VT_I4 || index.lVal < 0 || static_cast<size_t>(index.lVal) >= node_->Items.size())
      return E_INVALIDARG;
    // Logged before the erase, while the index still leads to the item's name.
    state_->Log.push_back(L"delete " + node_->Items[index.lVal]->Name + L" from " + node_->Name);
    node_->Items.erase(node_->Items.begin() + index.lVal);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override {
    state_->Log.push_back(L"clear " + node_->Name);
    node_->Items.clear();
    return S_OK;
  }
  // The new node belongs to no collection until AddElement gets it. Attributes set in between
  // appear as "set" lines first and again in the "add" line.
  HRESULT STDMETHODCALLTYPE CreateNewElement(BSTR name, IAppHostElement** element) override {
    auto node = std::make_shared<TNode>();
    node->Name = Text(name);
    // A site created through the interface can be started and stopped just like one a test puts
    // in.
    node->HasMethods = node->Name == L"site";
    *element = NewElementObject(node, state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Schema(IUnknown**) override { return E_NOTIMPL; }

private:
  std::shared_ptr<TNode> node_;
  TState* state_;
};

// Carries one method call on one node; creating it changes nothing, Execute does.
class TMethodInstance : public TObject<IAppHostMethodInstance> {
public:
  TMethodInstance(std::shared_ptr<TNode> node, std::wstring name, TState* state)
      : node_(std::move(node)), name_(std::move(name)), state_(state) {}
  HRESULT STDMETHODCALLTYPE get_Input(IAppHostElement**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Output(IAppHostElement**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Execute() override {
    state_->Log.push_back(L"execute " + name_ + L" on site " + node_->Get(L"id"));
    // Every name but Start stops the site. That is enough because TMethods lets only Start and
    // Stop through.
    node_->Attributes[L"state"] = name_ == L"Start" ? L"Started" : L"Stopped";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMetadata(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMetadata(BSTR, VARIANT) override { return E_NOTIMPL; }

private:
  std::shared_ptr<TNode> node_;
  std::wstring name_;
  TState* state_;
};

class TMethod : public TObject<IAppHostMethod> {
public:
  TMethod(std::shared_ptr<TNode> node, std::wstring name, TState* state)
      : node_(std::move(node)), name_(std::move(name)), state_(state) {}
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return *name = SysAllocString(name_.c_str()), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Schema(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IAppHostMethodInstance** instance) override {
    *instance = new TMethodInstance(node_, name_, state_);
    return S_OK;
  }

private:
  std::shared_ptr<TNode> node_;
  std::wstring name_;
  TState* state_;
};

class TMethods : public TObject<IAppHostMethodCollection> {
public:
  TMethods(std::shared_ptr<TNode> node, TState* state) : node_(std::move(node)), state_(state) {}
  HRESULT STDMETHODCALLTYPE get_Count(DWORD* count) override { return *count = 2, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IAppHostMethod** method) override {
    // Methods are asked for by name, not by number as the items of a collection are, and the names
    // need their exact case.
    if (index.vt != VT_BSTR) return E_INVALIDARG;
    const std::wstring name = Text(index.bstrVal);
    if (name != L"Start" && name != L"Stop") return E_INVALIDARG;
    *method = new TMethod(node_, name, state_);
    return S_OK;
  }

private:
  std::shared_ptr<TNode> node_;
  TState* state_;
};

class TElement : public TObject<IAppHostElement> {
public:
  TElement(std::shared_ptr<TNode> node, TState* state) : node_(std::move(node)), state_(state) {}
  // Lets AddElement reach the tree node behind the interface pointer.
  std::shared_ptr<TNode> Node() const { return node_; }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return *name = SysAllocString(node_->Name.c_str()), S_OK; }
  // The collection is a view of the same node, so an element's items and its attributes sit side
  // by side in one TNode.
  HRESULT STDMETHODCALLTYPE get_Collection(IAppHostElementCollection** collection) override {
    *collection = new TCollection(node_, state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Properties(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ChildElements(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMetadata(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMetadata(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Schema(IUnknown**) override { return E_NOTIMPL; }
  // Never fails for an unknown name: Child makes an empty element, so a misspelt name shows up
  // only as values missing where the test looks.
  HRESULT STDMETHODCALLTYPE GetElementByName(BSTR name, IAppHostElement** element) override {
    *element = new TElement(node_->Child(Text(name)), state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyByName(BSTR name, IAppHostProperty** property) override {
    *property = new TProperty(node_, Text(name), state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Methods(IAppHostMethodCollection** methods) override {
    // The collection of methods exists on sites alone, so a caller has to cope with a failure here
    // on other elements.
    if (!node_->HasMethods) return E_NOTIMPL;
    *methods = new TMethods(node_, state_);
    return S_OK;
  }

private:
  std::shared_ptr<TNode> node_;
  TState* state_;
};

inline IAppHostElement* NewElementObject(std::shared_ptr<TNode> node, TState* state) {
  return new TElement(std::move(node), state);
}

inline HRESULT STDMETHODCALLTYPE TCollection::AddElement(IAppHostElement* element, int position) {
  // Valid only for elements made by this fake; an object of another class would make the cast
  // undefined.
  auto node = static_cast<TElement*>(element)->Node();
  std::wstring key;
  // The map yields the attributes in the order of their names, not in the order they were set:
  // "add site to system.applicationHost/sites: id=7 name=Outlet".
  for (const auto& [name, value] : node->Attributes) key += L" " + name + L"=" + value;
  state_->Log.push_back(L"add " + node->Name + L" to " + node_->Name + L":" + key);
  // A negative position or one past the end appends. With three items, 1 inserts before the
  // second, while 3 and -1 both append. The node itself is stored, so later changes through the
  // element still reach the tree.
  if (position < 0 || static_cast<size_t>(position) >= node_->Items.size()) node_->Items.push_back(node);
  else node_->Items.insert(node_->Items.begin() + position, node);
  return S_OK;
}

class TAdminManager : public TObject<IAppHostWritableAdminManager> {
public:
  explicit TAdminManager(TState* state) : state_(state) {}
  HRESULT STDMETHODCALLTYPE GetAdminSection(BSTR section, BSTR path, IAppHostElement** element) override {
    *element = new TElement(state_->Section(Text(section), Text(path)), state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMetadata(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMetadata(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ConfigManager(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CommitChanges() override {
    // A failed commit is neither counted nor logged, and the changes already made stay in the
    // nodes.
    if (state_->FailCommit) return E_ACCESSDENIED;
    ++state_->Commits;
    state_->Log.push_back(L"commit");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CommitPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_CommitPath(BSTR) override { return E_NOTIMPL; }

private:
  TState* state_;
};

} // namespace iisfake
