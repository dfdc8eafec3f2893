#pragma once
// The component model of a dialog form: the registered classes with their
// published properties (one table per class, inherited along the class
// tree), and a form's components in stream order with each property kept in
// its text form. The same table serves the form reader, the generic property
// access by name and the dialog rules.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dialogs/FormStream.h"

enum class TPropertyKind : uint8_t {
  Integer,
  Boolean,
  Enumeration, // one identifier of Identifiers
  Set,         // "[a,b]" of Identifiers, in declaration order
  NamedInteger, // an integer written by its name where Names has one (colours, cursors, charsets)
  Float,
  String,
  StringList, // lines joined by CR LF
  Component,  // the Name of another component of the form, or empty
  Event,      // the name of a handler of the dialog, or empty
  Binary,     // picture and glyph data, as hexadecimal bytes
  Collection, // kept as read; no text form
};

struct TNamedValue {
  const wchar_t* Name;
  int32_t Value;
};

struct TPropertyInfo {
  const wchar_t* Name; // dotted for nested objects ("Font.Style")
  TPropertyKind Kind;
  const wchar_t* Default = L"";
  std::span<const wchar_t* const> Identifiers = {};
  std::span<const TNamedValue> Names = {};
};

struct TClassInfo {
  const wchar_t* Name;
  const wchar_t* Parent; // nullptr at the root of the tree
  std::span<const TPropertyInfo> Properties;
};

// A class by name, ignoring case; nullptr when it is not registered.
const TClassInfo* FindClassInfo(const std::wstring& name);
// The classes a dialog file may hold, in registration order (the form class not included).
std::span<const TClassInfo* const> RegisteredControlClasses();
const TClassInfo& FormClassInfo();
// The class or one of its ancestors is named base (ignoring case).
bool InheritsFrom(const TClassInfo& cls, const wchar_t* base);
// Every property of the class, its own and inherited ones (ancestors first).
std::span<const TPropertyInfo* const> ClassProperties(const TClassInfo& cls);
// Index into ClassProperties, ignoring case; -1 when the class has no such property.
int FindPropertyIndex(const TClassInfo& cls, const std::wstring& name);

// The text form of a colour value, and the value of a colour text.
std::wstring ColourText(int32_t colour);
// Raises EFormPropertyError when the text is neither a colour name nor an integer.
int32_t ColourValue(const std::wstring& text);

struct TComponent {
  const TClassInfo* Class = nullptr;
  std::wstring Name;
  int Index = 0;   // position in stream order; the form is 0
  int Parent = -1; // index of the parent component; -1 for the form
  std::vector<std::wstring> Values; // text per ClassProperties(*Class)
  std::vector<bool> Stored;         // the stream or a setter gave the value
};

class TFormModel {
public:
  // Builds the components of a form tree; raises EFormStreamError for a class
  // that is not registered. Properties the classes do not publish are skipped
  // with a debug-log line.
  static TFormModel FromTree(const TFormObject& root,
                             const std::function<void(const std::wstring&)>& debugLog = {});

  int Count() const { return static_cast<int>(components_.size()); }
  const TComponent& At(int index) const { return components_.at(index); }
  // Index of the component of that Name, ignoring case; -1 when absent.
  int Find(const std::wstring& name) const;
  std::vector<int> Children(int index) const;

  // The text form of one property; empty when the component or property is absent.
  std::wstring GetComponentProperty(const std::wstring& component, const std::wstring& property) const;
  // Sets one property from its text form; nothing when the component or
  // property is absent. Raises EFormPropertyError when the text does not fit
  // the property's kind. A value equal to the current one changes nothing.
  void SetComponentProperty(const std::wstring& component, const std::wstring& property, const std::wstring& text);

  // Property access by index for the window layer.
  std::wstring Get(int index, const std::wstring& property) const;
  // Sets and notifies OnChanged when the value changed; returns whether it did.
  bool Set(int index, const std::wstring& property, const std::wstring& text);
  // Records a value the control itself changed (typing, clicking): no notification.
  void Store(int index, const std::wstring& property, const std::wstring& text);
  // Whether the stream or a setter gave the property a value.
  bool IsStored(int index, const std::wstring& property) const;
  int64_t Integer(int index, const std::wstring& property) const;
  bool Boolean(int index, const std::wstring& property) const;
  std::vector<std::wstring> Lines(int index, const std::wstring& property) const;
  // Decoded bytes of a binary property.
  std::string Bytes(int index, const std::wstring& property) const;

  // Called after a setter changed a value: component index and property index.
  std::function<void(int, int)> OnChanged;
  std::function<void(const std::wstring&)> DebugLog;

private:
  std::wstring Convert(const TPropertyInfo& info, const std::wstring& text) const;
  bool SetAt(int index, int property, const std::wstring& text, bool notify);
  void Log(const std::wstring& line) const;
  std::vector<TComponent> components_;
};
