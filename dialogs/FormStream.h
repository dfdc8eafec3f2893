#pragma once
// Dialog form files: the binary component stream ("TPF0"), optionally behind a
// Windows resource header, read into a tree of objects and written back, and
// the text form of property values that rules and binding read and write.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Errors.h"

// A damaged or unreadable form file; the message names what and the offset.
class EFormStreamError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

// A text that cannot become a value of the property's kind.
class EFormPropertyError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

// The value kinds of the stream; each enumerator is the byte that marks it.
enum class TFormValueKind : uint8_t {
  Null = 0,
  List = 1,
  Int8 = 2,
  Int16 = 3,
  Int32 = 4,
  Extended = 5,
  String = 6,
  Ident = 7,
  False = 8,
  True = 9,
  Binary = 10,
  Set = 11,
  LString = 12,
  Nil = 13,
  Collection = 14,
  Single = 15,
  Currency = 16,
  Date = 17,
  WString = 18,
  Int64 = 19,
  Utf8String = 20,
  Double = 21,
};

struct TFormCollectionItem;

struct TFormValue {
  TFormValueKind Kind = TFormValueKind::Null;
  int64_t Integer = 0;                       // integer kinds; Currency in units of 1/10000
  double Float = 0;                          // Single, Double, Date, Extended
  std::array<uint8_t, 10> ExtendedBytes{};   // an Extended exactly as stored
  std::wstring Text;                         // string kinds and Ident
  std::string Bytes;                         // Binary
  std::vector<std::wstring> Elements;        // Set
  std::vector<TFormValue> Items;             // List
  std::vector<TFormCollectionItem> CollectionItems;
};

struct TFormProperty {
  std::wstring Name; // dotted for nested properties, as stored ("Font.Name")
  TFormValue Value;
};

struct TFormCollectionItem {
  TFormValue Order; // Null when the item has no order value
  std::vector<TFormProperty> Properties;
};

// Object flags of the prefix byte.
constexpr uint8_t kFormFlagInherited = 1;
constexpr uint8_t kFormFlagChildPos = 2;
constexpr uint8_t kFormFlagInline = 4;

struct TFormObject {
  std::wstring ClassName;
  std::wstring Name;
  uint8_t Flags = 0;
  TFormValue ChildPos; // an integer value when Flags has kFormFlagChildPos
  std::vector<TFormProperty> Properties;
  std::vector<TFormObject> Children;
};

// Reads a form file's bytes: a bare "TPF0" stream, or one behind a 32-bit
// resource file header (the empty entry, then an RCDATA entry) or a 16-bit
// resource header. resourceName, when given, receives the resource's name.
TFormObject ReadFormStream(std::string_view data, std::wstring* resourceName = nullptr);
TFormObject ReadFormFile(const std::wstring& path);

// The bare component stream, starting with "TPF0".
std::string WriteFormStream(const TFormObject& root);
// The stream behind the empty resource entry and an RCDATA entry named resourceName.
std::string WriteFormResource(const TFormObject& root, const std::wstring& resourceName);

// The root itself or any object below it whose Name matches, ignoring case.
TFormObject* FindFormComponent(TFormObject& root, const std::wstring& name);
const TFormObject* FindFormComponent(const TFormObject& root, const std::wstring& name);
// A property by name, ignoring case; "Items" also finds a string list stored as "Items.Strings".
TFormProperty* FindFormProperty(TFormObject& object, const std::wstring& name);
const TFormProperty* FindFormProperty(const TFormObject& object, const std::wstring& name);

// The text form of a value, as rules compare and binding reads it.
std::wstring FormValueText(const TFormValue& value);
// Sets a value from its text form, keeping its kind; raises EFormPropertyError
// when the text does not fit that kind.
void SetFormValueText(TFormValue& value, const std::wstring& text);

// Text of one property of one component; empty when either is absent.
std::wstring GetFormProperty(const TFormObject& root, const std::wstring& component,
                             const std::wstring& property);
// Sets one property of one component from text; nothing when the component is
// absent. A property the stream does not hold yet is added as a string.
void SetFormProperty(TFormObject& root, const std::wstring& component, const std::wstring& property,
                     const std::wstring& text);
