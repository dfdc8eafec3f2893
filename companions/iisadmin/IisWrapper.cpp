/*
 * Reads and edits the IIS 7+ configuration in terms of the older metabase: sites by number,
 * folders by path, properties by metabase name. Small helpers turn the COM calls into bool
 * results, and the class methods chain them so that a failure ends the work. A method goes from
 * the sites section to a site, its applications and their virtual directories, or opens a section
 * at the site's location. Edits stay pending in the administration object until Commit, which
 * comes last, so an early false stores nothing. ControlSite differs: it runs a method of the site
 * at once and commits nothing.
 */
#include "companions/iisadmin/IisWrapper.h"

#include <oleauto.h>

namespace iiswrap {
namespace {

using namespace iisconfig;
using lite::SameText;

// The path at which server-wide sections are opened. JoinLocation appends a site and a folder to
// it to reach the settings of one place.
constexpr const wchar_t* kAppHost = L"MACHINE/WEBROOT/APPHOST";
constexpr const wchar_t* kSitesSection = L"system.applicationHost/sites";
constexpr const wchar_t* kPoolsSection = L"system.applicationHost/applicationPools";
constexpr const wchar_t* kRestrictionSection = L"system.webServer/security/isapiCgiRestriction";
constexpr const wchar_t* kAnonymousSection = L"system.webServer/security/authentication/anonymousAuthentication";
// SiteList puts this literal text, not a line-break character, between two site names.
constexpr const wchar_t* kNewline = L"$NEWLINE$";
// Where a new site's root points until a script gives it a folder of its own.
constexpr const wchar_t* kDefaultRoot = L"%SystemDrive%\\inetpub\\wwwroot";
// "Unlimited connections" in the configuration's unsigned attribute.
constexpr const wchar_t* kUnlimited = L"4294967295";

// Owns one COM reference and releases it at the end of its scope, which lets the long condition
// chains below return early without leaking. It cannot be copied, as two holders would release the
// same reference twice.
template <typename T>
class TPtr {
public:
  TPtr() = default;
  TPtr(const TPtr&) = delete;
  TPtr& operator=(const TPtr&) = delete;
  ~TPtr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Drops the held reference first, so one holder can be handed to call after call, as Find does
  // in its loop. If the call then writes nothing, the holder is empty rather than stale.
  T** Out() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// Owns a BSTR, which must come from and go back to the SysAllocString family; a plain wide string
// has no length prefix and cannot stand in for one. SysFreeString accepts null, so an unfilled
// holder needs no test.
class TBstr {
public:
  explicit TBstr(const wchar_t* text) : value_(SysAllocString(text ? text : L"")) {}
  TBstr() = default;
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  ~TBstr() { SysFreeString(value_); }
  BSTR Get() const { return value_; }
  BSTR* Out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }

private:
  BSTR value_ = nullptr;
};

// The number is held inside the VARIANT itself, so the callers need no VariantClear after using
// it.
VARIANT NumberVariant(long number) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = number;
  return v;
}

// ---- small readers and writers of the configuration ------------------------

bool Section(IAppHostWritableAdminManager* manager, const wchar_t* section, const wchar_t* path,
             TPtr<IAppHostElement>& out) {
  // The manager is null when the administration object could not be created. The class methods
  // reach the configuration through this function before they use the manager in other ways, so
  // the later calls, Commit among them, need no test of their own.
  if (!manager) return false;
  TBstr name(section), where(path);
  return SUCCEEDED(manager->GetAdminSection(name.Get(), where.Get(), out.Out())) && out;
}

// Fetches a fixed child by its name, such as "limits" of a site; repeated entries such as bindings
// are reached through Collection instead.
bool Child(IAppHostElement* element, const wchar_t* name, TPtr<IAppHostElement>& out) {
  TBstr child(name);
  return SUCCEEDED(element->GetElementByName(child.Get(), out.Out())) && out;
}

// Asks for the string value, so numbers, truth values and named states come back in their text
// form and can be compared as text. OUT is written on success alone; on false it keeps what it
// held.
bool Text(IAppHostElement* element, const wchar_t* attribute, TText& out) {
  TPtr<IAppHostProperty> property;
  TBstr name(attribute), value;
  if (FAILED(element->GetPropertyByName(name.Get(), property.Out())) || !property ||
      FAILED(property->get_StringValue(value.Out())))
    return false;
  // A null BSTR is a valid empty string, hence the two tests before its characters and its length
  // are used.
  out = TText(value.Get() ? value.Get() : L"", value.Get() ? SysStringLen(value.Get()) : 0);
  return true;
}

// The configuration system converts text to each attribute's own type, as
// its command-line tool does.
bool Put(IAppHostElement* element, const wchar_t* attribute, const wchar_t* text) {
  TPtr<IAppHostProperty> property;
  TBstr name(attribute);
  if (FAILED(element->GetPropertyByName(name.Get(), property.Out())) || !property) return false;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text ? text : L"");
  const HRESULT hr = property->put_Value(value);
  // Frees the string allocated above whether or not the value was accepted; the outcome has
  // already been kept in hr.
  VariantClear(&value);
  return SUCCEEDED(hr);
}

bool PutTruth(IAppHostElement* element, const wchar_t* attribute, bool truth) {
  return Put(element, attribute, truth ? L"true" : L"false");
}

bool Collection(IAppHostElement* element, TPtr<IAppHostElementCollection>& out) {
  return SUCCEEDED(element->get_Collection(out.Out())) && out;
}

// A count that cannot be read becomes 0, so the loops over the collection treat it as empty.
DWORD Count(IAppHostElementCollection* collection) {
  DWORD count = 0;
  return SUCCEEDED(collection->get_Count(&count)) ? count : 0;
}

bool Item(IAppHostElementCollection* collection, DWORD position, TPtr<IAppHostElement>& out) {
  return SUCCEEDED(collection->get_Item(NumberVariant(static_cast<long>(position)), out.Out())) && out;
}

// The element of COLLECTION whose ATTRIBUTE equals VALUE (ignoring case).
bool Find(IAppHostElementCollection* collection, const wchar_t* attribute, const wchar_t* value,
          TPtr<IAppHostElement>& out, DWORD* position = nullptr) {
  const DWORD count = Count(collection);
  for (DWORD i = 0; i < count; ++i) {
    TText text;
    // An entry that cannot be read or lacks the attribute does not end the search; the loop goes
    // on with the next one. OUT is refilled on the way and holds the match when the function
    // returns true.
    if (Item(collection, i, out) && Text(out.Get(), attribute, text) && SameText(text.c_str(), value)) {
      if (position) *position = i;
      return true;
    }
  }
  // OUT may still hold the last entry looked at. Emptying it keeps "not found" and an empty holder
  // together, so no caller edits an element that did not match.
  out.Reset();
  return false;
}

// The new element belongs to no collection yet. It takes effect once its attributes are set and
// Append has put it in, so a failure in between leaves the collection unchanged.
bool NewElement(IAppHostElementCollection* collection, const wchar_t* name, TPtr<IAppHostElement>& out) {
  TBstr kind(name);
  return SUCCEEDED(collection->CreateNewElement(kind.Get(), out.Out())) && out;
}

// Position -1 means the end of the collection, which keeps entries in the order in which they are
// added.
bool Append(IAppHostElementCollection* collection, IAppHostElement* element) {
  return SUCCEEDED(collection->AddElement(element, -1));
}

// The entries after POSITION move down by one, so a position found earlier is good for one
// removal.
bool Remove(IAppHostElementCollection* collection, DWORD position) {
  return SUCCEEDED(collection->DeleteElement(NumberVariant(static_cast<long>(position))));
}

bool Commit(IAppHostWritableAdminManager* manager) { return SUCCEEDED(manager->CommitChanges()); }

// Accepts an optional minus sign and decimal digits up to the end of the text; an empty text, a
// blank or a plus sign gives false. NUMBER may have been set to an out-of-range value when the
// result is false, so the result must be looked at first.
bool ParseNumber(const wchar_t* text, long long& number) {
  if (!text) return false;
  const wchar_t* at = text;
  const bool negative = *at == L'-';
  if (negative) ++at;
  if (!*at) return false;
  long long value = 0;
  for (; *at; ++at) {
    // The size test comes before the multiplication: value is at most 2147483647 here, so ten
    // times that plus a digit still fits a long long. The last line then narrows the range to 32
    // bits: "2147483647" passes and "2147483648" does not.
    if (*at < L'0' || *at > L'9' || value > 0x7FFFFFFFLL) return false;
    value = value * 10 + (*at - L'0');
  }
  number = negative ? -value : value;
  return number >= -0x80000000LL && number <= 0x7FFFFFFFLL;
}

// A folder name as the engine passes it ("shop", "shop/images", "\shop\")
// as a configuration path below the site: "/shop/images"; "" for the root.
TText FolderPath(const wchar_t* name) {
  // Traced for "\shop\\images\": the leading separator is skipped, "s" brings in the first "/",
  // the doubled separator shrinks to one, and the loop at the end drops the closing one, which
  // gives "/shop/images".
  TText path;
  for (const wchar_t* at = name ? name : L""; *at; ++at) {
    const wchar_t c = *at == L'\\' ? L'/' : *at;
    // Skips a separator at the start or right after another one. The leading "/" is added below
    // with the first real character, so a name made of separators alone stays empty and means the
    // root.
    if (c == L'/' && (path.Empty() || path[path.Size() - 1] == L'/')) continue;
    if (path.Empty()) path.Append(L'/');
    path.Append(c);
  }
  while (path.Size() > 1 && path[path.Size() - 1] == L'/') path.Resize(path.Size() - 1);
  return path;
}

// FOLDER comes from FolderPath and is either empty or starts with "/", so no separator is added
// before it: "Shop" and "/images" end in "/Shop/images", and an empty folder gives the location of
// the site itself.
TText JoinLocation(const TText& siteName, const TText& folder) {
  TText location(kAppHost);
  location.Append(L'/').Append(siteName).Append(folder);
  return location;
}

// ---- sites --------------------------------------------------------------

struct TSites {
  // The opened list of sites. Open must have returned true before List is used, since ById and the
  // methods of the class call through it without a test.
  TPtr<IAppHostElement> Section;
  TPtr<IAppHostElementCollection> List;

  bool Open(IAppHostWritableAdminManager* manager) {
    // The qualification is needed because the member named Section hides the function of the same
    // name.
    return iiswrap::Section(manager, kSitesSection, kAppHost, Section) && Collection(Section.Get(), List);
  }
  // The id is turned into text because Find compares attribute texts. Whole texts are compared, so
  // site 1 does not match 10. POSITION is what Remove needs later.
  bool ById(int id, TPtr<IAppHostElement>& site, DWORD* position = nullptr) {
    TText text;
    text.AppendNumber(id);
    return Find(List.Get(), L"id", text.c_str(), site, position);
  }
};

// The site's application at PATH ("/" for its root), and its position.
bool Application(IAppHostElement* site, const wchar_t* path, TPtr<IAppHostElement>& out, DWORD* position = nullptr) {
  TPtr<IAppHostElementCollection> applications;
  return Collection(site, applications) && Find(applications.Get(), L"path", path, out, position);
}

// PATH is relative to the application, not to the site: "/" is the application's own root
// directory, the one that carries its physical path.
bool VirtualDirectory(IAppHostElement* application, const wchar_t* path, TPtr<IAppHostElement>& out,
                      DWORD* position = nullptr) {
  TPtr<IAppHostElementCollection> folders;
  return Collection(application, folders) && Find(folders.Get(), L"path", path, out, position);
}

// The folder of a site: the root folder, an application of its own, or a
// virtual folder of the root application.
struct TFolder {
  // Directory carries the physical path and Application the pool. For a virtual folder,
  // Application is the site's root application, which it shares with the rest of the site;
  // IsApplication is then false and tells the writers to leave that application's pool alone.
  TPtr<IAppHostElement> Application, Directory;
  bool IsApplication = false;
};

// Tries the three cases in turn: an empty path is the root, then an application at exactly this
// path, then a virtual folder of the root application. FOLDER may be partly filled when the result
// is false.
bool OpenFolder(IAppHostElement* site, const TText& path, TFolder& folder) {
  if (path.Empty()) {
    folder.IsApplication = true;
    return Application(site, L"/", folder.Application) && VirtualDirectory(folder.Application.Get(), L"/", folder.Directory);
  }
  if (Application(site, path.c_str(), folder.Application)) {
    folder.IsApplication = true;
    return VirtualDirectory(folder.Application.Get(), L"/", folder.Directory);
  }
  // The failed search above left Application empty; it is now filled with the root application.
  // IsApplication keeps its false.
  return Application(site, L"/", folder.Application) &&
         VirtualDirectory(folder.Application.Get(), path.c_str(), folder.Directory);
}

// An element of a collection found by its key, or a new one appended with
// that key (and KIND as its element name).
bool FindOrAdd(IAppHostElementCollection* collection, const wchar_t* kind, const wchar_t* key, const wchar_t* value,
               TPtr<IAppHostElement>& out) {
  // An existing entry is returned as it stands; its other attributes are for the caller to
  // overwrite. For a new one the key is set before it is appended, so the entry joins the
  // collection with its key in place.
  if (Find(collection, key, value, out)) return true;
  return NewElement(collection, kind, out) && Put(out.Get(), key, value) && Append(collection, out.Get());
}

// Pool names are matched without regard to case. An existing pool keeps its settings, and a new
// one gets a name and is otherwise left at the defaults.
bool EnsurePool(IAppHostWritableAdminManager* manager, const wchar_t* name, TPtr<IAppHostElement>& pool) {
  TPtr<IAppHostElement> section;
  TPtr<IAppHostElementCollection> pools;
  return Section(manager, kPoolsSection, kAppHost, section) && Collection(section.Get(), pools) &&
         FindOrAdd(pools.Get(), L"add", L"name", name, pool);
}

// Null for other codes means "no choice": CreateFolder then leaves the run time of the pool as it
// is.
const wchar_t* RuntimeOfAspNetCode(int code) {
  switch (code) {
  case 1: return L"v1.1";
  case 2: return L"v2.0";
  case 4: return L"v4.0";
  default: return nullptr;
  }
}

// Each item of a comma text, blanks around it dropped.
template <typename Visit>
bool ForEachItem(const wchar_t* text, Visit visit) {
  // For " a, b c,,d " the visitor gets "a", "b c" and "d": blanks inside an item stay, and empty
  // items are passed over. A null or empty text makes no visit and returns true. If the visitor
  // returns false the walk stops and false is passed on.
  TText item;
  // The loop has no end condition of its own because the closing null must still finish the last
  // item, just as a comma would; the return at the bottom then leaves.
  for (const wchar_t* at = text ? text : L"";; ++at) {
    if (*at && *at != L',') {
      if (!(item.Empty() && (*at == L' ' || *at == L'\t'))) item.Append(*at);
      continue;
    }
    while (!item.Empty() && (item[item.Size() - 1] == L' ' || item[item.Size() - 1] == L'\t')) item.Resize(item.Size() - 1);
    if (!item.Empty() && !visit(item)) return false;
    item.Clear();
    if (!*at) return true;
  }
}

bool SectionAt(IAppHostWritableAdminManager* manager, const wchar_t* section, const TText& location,
               TPtr<IAppHostElement>& out) {
  // Opened at a site or folder location, a section shows the values in force there, inherited ones
  // included, and values put into it are set for that location.
  return Section(manager, section, location.c_str(), out);
}

bool PutSectionTruth(IAppHostWritableAdminManager* manager, const wchar_t* section, const TText& location,
                     const wchar_t* attribute, bool truth) {
  TPtr<IAppHostElement> element;
  return SectionAt(manager, section, location, element) && PutTruth(element.Get(), attribute, truth);
}

// The handler access flags of a location, as the configuration writes them.
TText AccessPolicy(bool read, bool write, bool source, bool script, bool execute) {
  // Joins the names of the flags that are on: read and script give "Read, Script". With none on
  // the result is "None" and not an empty text; WithFlag and HasFlag work on the same format.
  TText flags;
  const struct {
    bool On;
    const wchar_t* Name;
  } parts[] = {{read, L"Read"}, {write, L"Write"}, {source, L"Source"}, {script, L"Script"}, {execute, L"Execute"}};
  for (const auto& part : parts)
    if (part.On) (flags.Empty() ? flags : flags.Append(L", ")).Append(part.Name);
  return flags.Empty() ? TText(L"None") : flags;
}

// The list is cleared before the documents are appended, so they replace the earlier ones, and
// their order in the text is kept. An empty text leaves an empty list. If an entry fails halfway,
// the false result keeps the callers from committing the shortened list.
bool SetDefaultDocuments(IAppHostWritableAdminManager* manager, const TText& location, const wchar_t* documents) {
  TPtr<IAppHostElement> section, files;
  TPtr<IAppHostElementCollection> list;
  if (!SectionAt(manager, L"system.webServer/defaultDocument", location, section) || !Child(section.Get(), L"files", files) ||
      !Collection(files.Get(), list) || FAILED(list->Clear()))
    return false;
  return ForEachItem(documents, [&](const TText& document) {
    TPtr<IAppHostElement> entry;
    return NewElement(list.Get(), L"add", entry) && Put(entry.Get(), L"value", document.c_str()) &&
           Append(list.Get(), entry.Get());
  });
}

// Unlike the default documents, the list is not cleared: other mappings stay, and an extension
// that is already listed gets the new type instead of a second entry.
bool AddMimeMaps(IAppHostWritableAdminManager* manager, const TText& location, const wchar_t* maps) {
  TPtr<IAppHostElement> section;
  TPtr<IAppHostElementCollection> list;
  if (!SectionAt(manager, L"system.webServer/staticContent", location, section) || !Collection(section.Get(), list))
    return false;
  return ForEachItem(maps, [&](const TText& item) {
    // "extension=type"; an item without "=" is an extension with no type.
    TText extension, type;
    bool inType = false;
    // The first "=" separates the two parts and later ones belong to the type: ".x=a/b=c" gives
    // ".x" and "a/b=c".
    for (size_t i = 0; i < item.Size(); ++i) {
      if (!inType && item[i] == L'=') inType = true;
      else (inType ? type : extension).Append(item[i]);
    }
    TPtr<IAppHostElement> entry;
    return FindOrAdd(list.Get(), L"mimeMap", L"fileExtension", extension.c_str(), entry) &&
           Put(entry.Get(), L"mimeType", type.c_str());
  });
}

// "hh:mm:ss" of a number of seconds.
TText TimeSpanOfSeconds(long long seconds) {
  // A negative number is treated as no time at all and gives "00:00:00".
  if (seconds < 0) seconds = 0;
  TText text;
  // 3725 seconds give 1 hour, 3725 / 60 % 60 = 2 minutes and 5 seconds, written as "01:02:05".
  const long long parts[] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
  for (int i = 0; i < 3; ++i) {
    if (i) text.Append(L':');
    if (parts[i] < 10) text.Append(L'0');
    text.AppendNumber(parts[i]);
  }
  return text;
}

// Seconds of "[d.]hh:mm:ss[.fraction]".
bool SecondsOfTimeSpan(const TText& text, long long& seconds) {
  // Collects numbers until a separator closes them; fields receives hours, minutes and seconds,
  // and days is kept apart. ANY records that a digit was seen, so an empty field as in "00::10" is
  // refused.
  long long fields[4] = {};
  int count = 0;
  long long days = 0;
  long long value = 0;
  bool any = false;
  for (size_t i = 0; i <= text.Size(); ++i) {
    // A colon is imagined after the last character so that the seconds are closed like the other
    // fields. "00:02:00" thus fills 0, 2 and 0 and gives 120.
    const wchar_t c = i < text.Size() ? text[i] : L':';
    if (c >= L'0' && c <= L'9') {
      value = value * 10 + (c - L'0');
      any = true;
    } else if (c == L'.' && count == 0) {
      // A point before the first colon ends the days: "1.02:00:00" is one day and two hours, 93600
      // seconds.
      days = value;
      value = 0;
      any = false;
    } else if (c == L'.' && count == 2) {
      break; // a fraction of a second
    } else if (c == L':' && any && count < 3) {
      fields[count++] = value;
      value = 0;
      any = false;
    } else {
      return false;
    }
  }
  // Reached with an open number when a fraction ended the loop: for "00:01:30.5" the 30 is stored
  // here and the result is 90.
  if (any && count < 3) fields[count++] = value;
  // Exactly three fields are required, so a short form such as "02:00" is refused rather than
  // guessed at.
  if (count != 3) return false;
  seconds = ((days * 24 + fields[0]) * 60 + fields[1]) * 60 + fields[2];
  return true;
}

// Letter case is ignored. A text not listed here, the empty one included, counts as false and is
// not reported as an error.
bool TruthOf(const wchar_t* text) {
  return SameText(text, L"true") || SameText(text, L"1") || SameText(text, L"-1") || SameText(text, L"yes");
}

// ---- metabase property names and where they live now ------------------------

enum class TPlace { kSite, kSection, kDirectory, kApplication, kAccess, kBindings, kDocuments };
// How a value differs between the caller and the configuration: text passes unchanged, truth
// values are "True" or "False" for the caller and "true" or "false" in the configuration, and
// seconds are a plain number for the caller and a time span in the configuration.
enum class TForm { kText, kTruth, kSeconds };

// Place selects the branch in GetProperty and SetProperty, and Form the conversion. For kAccess,
// Attribute is the name of a flag inside accessPolicy and not an attribute; bindings and documents
// have no Attribute, and their branches do not read it.
struct TMapping {
  const wchar_t* Name;
  TPlace Place;
  const wchar_t* Where; // section, child-element path of the site, or protocol
  const wchar_t* Attribute;
  TForm Form;
};

constexpr const wchar_t* kAuthentication = L"system.webServer/security/authentication/";

// A further property of a known place and form needs a new row here and no other code. Where may
// be null for the places whose branch does not need it, and for a site attribute that sits on the
// site element itself.
const TMapping kMappings[] = {
    {L"ServerComment", TPlace::kSite, nullptr, L"name", TForm::kText},
    {L"ServerAutoStart", TPlace::kSite, nullptr, L"serverAutoStart", TForm::kTruth},
    {L"ConnectionTimeout", TPlace::kSite, L"limits", L"connectionTimeout", TForm::kSeconds},
    {L"MaxConnections", TPlace::kSite, L"limits", L"maxConnections", TForm::kText},
    {L"MaxBandwidth", TPlace::kSite, L"limits", L"maxBandwidth", TForm::kText},
    {L"ServerBindings", TPlace::kBindings, L"http", nullptr, TForm::kText},
    {L"SecureBindings", TPlace::kBindings, L"https", nullptr, TForm::kText},
    {L"Path", TPlace::kDirectory, nullptr, L"physicalPath", TForm::kText},
    {L"AppPoolId", TPlace::kApplication, nullptr, L"applicationPool", TForm::kText},
    {L"AllowKeepAlive", TPlace::kSection, L"system.webServer/httpProtocol", L"allowKeepAlive", TForm::kTruth},
    {L"EnableDirBrowsing", TPlace::kSection, L"system.webServer/directoryBrowse", L"enabled", TForm::kTruth},
    {L"EnableDefaultDoc", TPlace::kSection, L"system.webServer/defaultDocument", L"enabled", TForm::kTruth},
    {L"DefaultDoc", TPlace::kDocuments, nullptr, nullptr, TForm::kText},
    {L"DontLog", TPlace::kSection, L"system.webServer/httpLogging", L"dontLog", TForm::kTruth},
    {L"AuthAnonymous", TPlace::kSection, L"anonymousAuthentication", L"enabled", TForm::kTruth},
    {L"AuthNTLM", TPlace::kSection, L"windowsAuthentication", L"enabled", TForm::kTruth},
    {L"AuthBasic", TPlace::kSection, L"basicAuthentication", L"enabled", TForm::kTruth},
    {L"AnonymousUserName", TPlace::kSection, L"anonymousAuthentication", L"userName", TForm::kText},
    {L"AccessRead", TPlace::kAccess, nullptr, L"Read", TForm::kTruth},
    {L"AccessWrite", TPlace::kAccess, nullptr, L"Write", TForm::kTruth},
    {L"AccessSource", TPlace::kAccess, nullptr, L"Source", TForm::kTruth},
    {L"AccessScript", TPlace::kAccess, nullptr, L"Script", TForm::kTruth},
    {L"AccessExecute", TPlace::kAccess, nullptr, L"Execute", TForm::kTruth},
};

// Null for a name that is not in the table; both property methods then return false before they
// touch a setting.
const TMapping* MappingOf(const wchar_t* name) {
  for (const TMapping& mapping : kMappings)
    if (SameText(mapping.Name, name)) return &mapping;
  return nullptr;
}

TText SectionName(const TMapping& mapping) {
  // The authentication sections are named by their last part in the table.
  const wchar_t* where = mapping.Where;
  // A slash marks a full section name: "system.webServer/httpProtocol" is used as it is, while
  // "basicAuthentication" gets the authentication prefix in front.
  bool qualified = false;
  for (const wchar_t* at = where; *at; ++at)
    if (*at == L'/') qualified = true;
  return qualified ? TText(where) : TText(kAuthentication).Append(where);
}

// Compares whole items, not parts of the text. The visitor returns true even after a match because
// false would merely end the walk; the answer is carried in found.
bool HasFlag(const TText& flags, const wchar_t* flag) {
  bool found = false;
  ForEachItem(flags.c_str(), [&](const TText& item) {
    if (SameText(item.c_str(), flag)) found = true;
    return true;
  });
  return found;
}

// Copies the other flags, leaving out FLAG and "None", and then adds FLAG if it is to be on. So
// "Read, Script" without Script becomes "Read", "Read" without Read becomes "None", "None" with
// Read becomes "Read", and a flag that was already on is not doubled.
TText WithFlag(const TText& flags, const wchar_t* flag, bool on) {
  TText result;
  ForEachItem(flags.c_str(), [&](const TText& item) {
    if (!SameText(item.c_str(), flag) && !SameText(item.c_str(), L"None"))
      (result.Empty() ? result : result.Append(L", ")).Append(item);
    return true;
  });
  if (on) (result.Empty() ? result : result.Append(L", ")).Append(flag);
  return result.Empty() ? TText(L"None") : result;
}

// Metabase bindings show "all addresses" as an empty address; the
// configuration writes "*".
TText MetabaseBinding(const TText& binding) {
  // "*:80:shop" becomes ":80:shop"; a binding with a real address is passed through.
  // ConfigurationBinding does the reverse, so a text that was read can be written back.
  return binding.Size() && binding[0] == L'*' ? TText(binding.c_str() + 1) : TText(binding);
}
TText ConfigurationBinding(const TText& binding) {
  return binding.Size() && binding[0] == L':' ? TText(L"*").Append(binding) : TText(binding);
}

// Gives the bindings of one protocol as a comma text, for example ":80:,:8080:", the form that
// WriteBindings takes. A site without such bindings yields an empty text and true. When false is
// returned, VALUE may hold the part read so far.
bool ReadBindings(IAppHostElement* site, const wchar_t* protocol, TText& value) {
  TPtr<IAppHostElement> bindings;
  TPtr<IAppHostElementCollection> list;
  if (!Child(site, L"bindings", bindings) || !Collection(bindings.Get(), list)) return false;
  value.Clear();
  const DWORD count = Count(list.Get());
  for (DWORD i = 0; i < count; ++i) {
    TPtr<IAppHostElement> binding;
    TText kind, information;
    if (!Item(list.Get(), i, binding) || !Text(binding.Get(), L"protocol", kind) ||
        !Text(binding.Get(), L"bindingInformation", information))
      return false;
    if (!SameText(kind.c_str(), protocol)) continue;
    (value.Empty() ? value : value.Append(L',')).Append(MetabaseBinding(information));
  }
  return true;
}

// Replaces the bindings of PROTOCOL by those of the comma text VALUE.
bool WriteBindings(IAppHostElement* site, const wchar_t* protocol, const wchar_t* value) {
  TPtr<IAppHostElement> bindings;
  TPtr<IAppHostElementCollection> list;
  if (!Child(site, L"bindings", bindings) || !Collection(bindings.Get(), list)) return false;
  // Runs from the last entry to the first because a removal moves down the entries behind it, and
  // those have been looked at already. The test before the decrement suits the unsigned counter:
  // with 3 entries it visits 2, 1 and 0 and then stops.
  for (DWORD i = Count(list.Get()); i-- > 0;) {
    TPtr<IAppHostElement> binding;
    TText kind;
    if (Item(list.Get(), i, binding) && Text(binding.Get(), L"protocol", kind) && SameText(kind.c_str(), protocol) &&
        !Remove(list.Get(), i))
      return false;
  }
  // Bindings of other protocols have been left in place. An empty VALUE adds nothing, so it clears
  // the protocol's bindings.
  return ForEachItem(value, [&](const TText& item) {
    TPtr<IAppHostElement> binding;
    return NewElement(list.Get(), L"binding", binding) && Put(binding.Get(), L"protocol", protocol) &&
           Put(binding.Get(), L"bindingInformation", ConfigurationBinding(item).c_str()) &&
           Append(list.Get(), binding.Get());
  });
}

// The element that an attribute path ("limits/maxConnections") ends in,
// and the attribute's own name.
bool WalkToAttribute(IAppHostElement* start, const wchar_t* path, TPtr<IAppHostElement>& holder, TText& attribute) {
  TText part;
  IAppHostElement* current = start;
  // Keeps the elements along the path referenced while current points into them. Eight steps down
  // are the limit; "limits/maxConnections" takes one, and a bare "name" takes none and stays at
  // START.
  TPtr<IAppHostElement> walked[8];
  int depth = 0;
  for (const wchar_t* at = path;; ++at) {
    if (*at && *at != L'/') {
      part.Append(*at);
      continue;
    }
    if (!*at) break;
    // An empty part comes from a leading or doubled slash and is refused, as is a step beyond the
    // array or a child that does not exist.
    if (part.Empty() || depth == 8 || !Child(current, part.c_str(), walked[depth])) return false;
    current = walked[depth++].Get();
    part.Clear();
  }
  // A path that is empty or ends in a slash names no attribute.
  if (part.Empty()) return false;
  // ATTRIBUTE may be the very text that PATH points into, as in the native calls, so it is
  // overwritten here, after PATH has been read to its end.
  attribute = static_cast<TText&&>(part);
  // The walked holders release their elements on return and START belongs to the caller, so HOLDER
  // needs a reference of its own.
  current->AddRef();
  *holder.Out() = current;
  return true;
}

} // namespace

bool TIisWrapper::SiteList(TText& names) {
  names.Clear();
  TSites sites;
  if (!sites.Open(manager_)) return false;
  const DWORD count = Count(sites.List.Get());
  for (DWORD i = 0; i < count; ++i) {
    TPtr<IAppHostElement> site;
    TText name;
    if (!Item(sites.List.Get(), i, site) || !Text(site.Get(), L"name", name)) return false;
    // The separator goes before each name but the first, so two sites read "First$NEWLINE$Second"
    // with nothing at the end.
    if (i) names.Append(kNewline);
    names.Append(name);
  }
  return true;
}

bool TIisWrapper::SiteIndex(const wchar_t* name, int& index) {
  // A name that is not found gives true with index 0; false means that the configuration or the id
  // could not be read. A caller who needs the difference must look at the result.
  index = 0;
  TSites sites;
  TPtr<IAppHostElement> site;
  TText id;
  long long number = 0;
  if (!sites.Open(manager_)) return false;
  // Site names are compared exactly, as the metabase path compares them.
  const DWORD count = Count(sites.List.Get());
  for (DWORD i = 0; i < count; ++i) {
    TText text;
    if (Item(sites.List.Get(), i, site) && Text(site.Get(), L"name", text) && lstrcmpW(text.c_str(), name ? name : L"") == 0)
      break;
    // Emptied after each miss, so that after the loop a filled holder means a match and an empty
    // one means that the name was not found.
    site.Reset();
  }
  if (!site) return true;
  if (!Text(site.Get(), L"id", id) || !ParseNumber(id.c_str(), number)) return false;
  index = static_cast<int>(number);
  return true;
}

bool TIisWrapper::FreeSiteIndex(int& index) {
  index = -1;
  TSites sites;
  if (!sites.Open(manager_)) return false;
  // Takes the lowest number without a site: with sites 1, 2 and 4 the result is 3. Nothing is
  // reserved, so the number is good until another site is created.
  for (int candidate = 1; candidate < 0x7FFFFFFF; ++candidate) {
    TPtr<IAppHostElement> site;
    if (!sites.ById(candidate, site)) {
      index = candidate;
      return true;
    }
  }
  return false;
}

bool TIisWrapper::SiteState(int site, int& state) {
  state = -1;
  TSites sites;
  TPtr<IAppHostElement> element;
  TText text;
  if (!sites.Open(manager_) || !sites.ById(site, element) || !Text(element.Get(), L"state", text)) return false;
  // The configuration gives the state as a word, which is matched here to the numeric codes. A
  // word that is not in the table leaves -1 and returns false.
  const struct {
    const wchar_t* Name;
    int State;
  } states[] = {{L"Starting", kStarting}, {L"Started", kStarted}, {L"Stopping", kStopping}, {L"Stopped", kStopped}};
  for (const auto& known : states)
    if (SameText(text.c_str(), known.Name)) state = known.State;
  return state != -1;
}

bool TIisWrapper::ControlSite(int site, int action) {
  // Sites of IIS 7 and later cannot pause: pausing stops the site, and
  // continuing starts it again.
  const wchar_t* method = nullptr;
  switch (action) {
  case kStart:
  case kContinue: method = L"Start"; break;
  case kStop:
  case kPause: method = L"Stop"; break;
  default: return false;
  }
  TSites sites;
  TPtr<IAppHostElement> element;
  TPtr<IAppHostMethodCollection> methods;
  TPtr<IAppHostMethod> found;
  TPtr<IAppHostMethodInstance> instance;
  if (!sites.Open(manager_) || !sites.ById(site, element) || FAILED(element->get_Methods(methods.Out())) || !methods)
    return false;
  // The method collection is looked up by name, so the index is a string VARIANT; it owns its text
  // and is cleared right after the look-up, before the result is tested.
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(method);
  const HRESULT hr = methods->get_Item(name, found.Out());
  VariantClear(&name);
  // A method is run through an instance made for the one call. Starting and stopping change the
  // running site and not its stored settings, hence no Commit.
  return SUCCEEDED(hr) && found && SUCCEEDED(found->CreateInstance(instance.Out())) && instance &&
         SUCCEEDED(instance->Execute());
}

bool TIisWrapper::DeleteSite(int site) {
  TSites sites;
  TPtr<IAppHostElement> element;
  DWORD position = 0;
  // The position comes from the same open list that Remove works on, with no change in between, so
  // it still names the site that was found.
  return sites.Open(manager_) && sites.ById(site, element, &position) && Remove(sites.List.Get(), position) &&
         Commit(manager_);
}

bool TIisWrapper::CreateSite(const TSiteArguments& a) {
  TSites sites;
  if (!sites.Open(manager_)) return false;
  long long number = 0;
  int id = 0;
  // An index that is null, empty or not a number means "choose one", and the lowest free number is
  // taken. A numeric index is used as given, even if a site with it exists.
  if (ParseNumber(a.Index, number)) id = static_cast<int>(number);
  else if (!FreeSiteIndex(id)) return false;

  TPtr<IAppHostElement> site;
  TText idText;
  idText.AppendNumber(id);
  // When the id exists, the call updates that site: it is renamed and gets the settings below, but
  // its applications and folders stay as they are.
  if (!sites.ById(id, site)) {
    // A new site gets a root application whose folder is IIS's default root.
    TPtr<IAppHostElementCollection> applications, folders;
    TPtr<IAppHostElement> application, folder;
    // Elements are filled first and then appended from the inside out: folder into application,
    // application into site, site into the list. The site thus joins the list complete or not at
    // all.
    if (!NewElement(sites.List.Get(), L"site", site) || !Put(site.Get(), L"id", idText.c_str()) ||
        !Put(site.Get(), L"name", a.Name) || !Collection(site.Get(), applications) ||
        !NewElement(applications.Get(), L"application", application) || !Put(application.Get(), L"path", L"/") ||
        !Collection(application.Get(), folders) || !NewElement(folders.Get(), L"virtualDirectory", folder) ||
        !Put(folder.Get(), L"path", L"/") || !Put(folder.Get(), L"physicalPath", kDefaultRoot) ||
        !Append(folders.Get(), folder.Get()) || !Append(applications.Get(), application.Get()) ||
        !Append(sites.List.Get(), site.Get()))
      return false;
  } else if (!Put(site.Get(), L"name", a.Name)) {
    return false;
  }

  // "*" stands for all addresses of the server.
  const wchar_t* address = a.Address && *a.Address ? a.Address : L"*";
  const struct {
    const wchar_t* Port;
    const wchar_t* Protocol;
  } bindings[] = {{a.Port, L"http"}, {a.SecurePort, L"https"}};
  for (const auto& binding : bindings) {
    // Without a port the protocol is skipped, which leaves the bindings an existing site has for
    // it untouched.
    if (!binding.Port || !*binding.Port) continue;
    // Address, port and host header are joined by colons, and the second colon stays even without
    // a header: "*:80:shop" or "*:80:".
    TText information(address);
    information.Append(L':').Append(binding.Port).Append(L':').Append(a.HostHeader ? a.HostHeader : L"");
    if (!WriteBindings(site.Get(), binding.Protocol, information.c_str())) return false;
  }

  TPtr<IAppHostElement> limits, logFile;
  TText connections;
  // The unlimited switch wins over the given maximum; a negative maximum is stored as 0.
  if (a.Unlimited) connections.Append(kUnlimited);
  else connections.AppendNumber(a.MaxConnections < 0 ? 0 : a.MaxConnections);
  if (!Child(site.Get(), L"limits", limits) ||
      !Put(limits.Get(), L"connectionTimeout", TimeSpanOfSeconds(a.ConnectionTimeout).c_str()) ||
      !Put(limits.Get(), L"maxConnections", connections.c_str()) || !Child(site.Get(), L"logFile", logFile) ||
      !PutTruth(logFile.Get(), L"enabled", a.Logging) || !PutTruth(site.Get(), L"serverAutoStart", a.AutoStart))
    return false;
  // The server-size hint of the metabase has no counterpart here.
  if (!PutSectionTruth(manager_, L"system.webServer/httpProtocol", JoinLocation(TText(a.Name), TText()), L"allowKeepAlive",
                       a.KeepAlive))
    return false;

  if (a.EnableAsp || a.AllowExecutables) {
    // Either may be unknown to this IIS (ASP not installed); the site is made all the same.
    TPtr<IAppHostElement> restrictions;
    TPtr<IAppHostElementCollection> list;
    if (Section(manager_, kRestrictionSection, kAppHost, restrictions)) {
      // The results of this write and of the asp.dll entry below are ignored on purpose, so a
      // failure here does not stop the Commit.
      if (a.AllowExecutables) PutTruth(restrictions.Get(), L"notListedCgisAllowed", true);
      if (a.EnableAsp && Collection(restrictions.Get(), list)) {
        TPtr<IAppHostElement> entry;
        if (FindOrAdd(list.Get(), L"add", L"path", L"%windir%\\system32\\inetsrv\\asp.dll", entry))
          PutTruth(entry.Get(), L"allowed", true);
      }
    }
  }
  return Commit(manager_);
}

bool TIisWrapper::CreateFolder(const TFolderArguments& a) {
  TSites sites;
  TPtr<IAppHostElement> site;
  TText siteName;
  if (!sites.Open(manager_) || !sites.ById(a.Site, site) || !Text(site.Get(), L"name", siteName)) return false;
  const TText path = FolderPath(a.Name);
  // Protection values 1 to 3 ask for an application. This counts when the folder is new; an
  // existing virtual folder is not turned into an application.
  const bool ownApplication = a.Protection >= 1 && a.Protection <= 3;

  TFolder folder;
  // The folder is looked up first, so a repeated call updates the existing folder instead of
  // adding a second one. The steps after this block are the same for old and new folders.
  if (!OpenFolder(site.Get(), path, folder)) {
    // New: an application of its own when it asks for protection, else a
    // virtual folder of the root application.
    TPtr<IAppHostElementCollection> list;
    if (!path.Empty() && ownApplication) {
      TPtr<IAppHostElementCollection> folders;
      if (!Collection(site.Get(), list) || !NewElement(list.Get(), L"application", folder.Application) ||
          !Put(folder.Application.Get(), L"path", path.c_str()) || !Collection(folder.Application.Get(), folders) ||
          !NewElement(folders.Get(), L"virtualDirectory", folder.Directory) ||
          !Put(folder.Directory.Get(), L"path", L"/") || !Append(folders.Get(), folder.Directory.Get()) ||
          !Append(list.Get(), folder.Application.Get()))
        return false;
      folder.IsApplication = true;
    } else {
      // An empty path here means that the site's root could not be opened. The root cannot be
      // added as a virtual folder, so the call fails.
      if (path.Empty() || !Application(site.Get(), L"/", folder.Application) ||
          !Collection(folder.Application.Get(), list) || !NewElement(list.Get(), L"virtualDirectory", folder.Directory) ||
          !Put(folder.Directory.Get(), L"path", path.c_str()) || !Append(list.Get(), folder.Directory.Get()))
        return false;
    }
  }
  if (!Put(folder.Directory.Get(), L"physicalPath", a.Path)) return false;

  // The application pool and its .NET run time belong to the folder's application.
  if (folder.IsApplication) {
    // An empty pool name leaves the application in its present pool. For a virtual folder this
    // whole block is skipped, since the pool found would be that of the site's root application.
    TText poolName(a.AppPool ? a.AppPool : L"");
    if (!poolName.Empty()) {
      TPtr<IAppHostElement> pool;
      if (!EnsurePool(manager_, poolName.c_str(), pool) ||
          !Put(folder.Application.Get(), L"applicationPool", poolName.c_str()))
        return false;
    }
    const wchar_t* runtime = RuntimeOfAspNetCode(a.AspNetCode);
    if (runtime) {
      // The run time is a setting of the pool, so without a named pool the one the application
      // already uses is looked up and changed. Other applications in that pool get the same run
      // time.
      if (poolName.Empty() && !Text(folder.Application.Get(), L"applicationPool", poolName)) return false;
      TPtr<IAppHostElement> pool;
      if (poolName.Empty() || !EnsurePool(manager_, poolName.c_str(), pool) ||
          !Put(pool.Get(), L"managedRuntimeVersion", runtime))
        return false;
    }
  }

  const TText location = JoinLocation(siteName, path);
  // Execute is a level: 0 allows neither, 1 allows scripts, and 2 or more allows scripts and
  // executables. LogVisits is negated because the configuration stores the opposite, dontLog.
  TPtr<IAppHostElement> handlers;
  // Content indexing and document footers have no counterpart in IIS 7.
  if (!SectionAt(manager_, L"system.webServer/handlers", location, handlers) ||
      !Put(handlers.Get(), L"accessPolicy",
           AccessPolicy(a.Read, a.Write, a.ScriptSource, a.Execute > 0, a.Execute > 1).c_str()) ||
      !PutSectionTruth(manager_, L"system.webServer/directoryBrowse", location, L"enabled", a.Browse) ||
      !PutSectionTruth(manager_, L"system.webServer/httpLogging", location, L"dontLog", !a.LogVisits) ||
      !PutSectionTruth(manager_, L"system.webServer/defaultDocument", location, L"enabled", a.DefaultDocEnabled) ||
      !SetDefaultDocuments(manager_, location, a.DefaultDocs) ||
      !PutSectionTruth(manager_, kAnonymousSection, location, L"enabled", a.Anonymous) ||
      !PutSectionTruth(manager_, L"system.webServer/security/authentication/windowsAuthentication", location, L"enabled",
                       a.Integrated) ||
      !PutSectionTruth(manager_, L"system.webServer/security/authentication/basicAuthentication", location, L"enabled",
                       a.Basic) ||
      !AddMimeMaps(manager_, location, a.MimeMaps))
    return false;
  return Commit(manager_);
}

bool TIisWrapper::DeleteFolder(int site, const wchar_t* name) {
  TSites sites;
  TPtr<IAppHostElement> element, application, directory;
  const TText path = FolderPath(name);
  // An empty path would mean the site's root folder, which this method refuses to delete.
  if (path.Empty() || !sites.Open(manager_) || !sites.ById(site, element)) return false;
  // Counts within the collection in which the search succeeded: the site's applications in the
  // first case, the root application's virtual folders in the second. List must be opened from the
  // same parent before Remove.
  DWORD position = 0;
  TPtr<IAppHostElementCollection> list;
  if (Application(element.Get(), path.c_str(), application, &position))
    return Collection(element.Get(), list) && Remove(list.Get(), position) && Commit(manager_);
  return Application(element.Get(), L"/", application) &&
         VirtualDirectory(application.Get(), path.c_str(), directory, &position) &&
         Collection(application.Get(), list) && Remove(list.Get(), position) && Commit(manager_);
}

// Reads the server-wide setting, not that of a site; GetProperty with "AnonymousUserName" gives
// the one in force at a location.
bool TIisWrapper::AnonymousUser(TText& user) {
  user.Clear();
  TPtr<IAppHostElement> section;
  return Section(manager_, kAnonymousSection, kAppHost, section) && Text(section.Get(), L"userName", user);
}

namespace {

// "section@attribute[/...]": the section and the attribute path.
bool SplitNativeName(const wchar_t* name, TText& section, TText& attribute) {
  // Splits at the first "@": "system.webServer/httpLogging@dontLog" gives the section and
  // "dontLog". Both sides must have text, or the name is refused. NAME must not be null, which
  // both callers have checked.
  const wchar_t* at = name;
  while (*at && *at != L'@') ++at;
  if (!*at || at == name || !at[1]) return false;
  section = TText(name, static_cast<size_t>(at - name));
  attribute = TText(at + 1);
  return true;
}

} // namespace

bool TIisWrapper::GetProperty(int site, const wchar_t* folderName, const wchar_t* name, TText& value, bool native) {
  value.Clear();
  TSites sites;
  TPtr<IAppHostElement> element;
  TText siteName;
  if (!name || !sites.Open(manager_) || !sites.ById(site, element) || !Text(element.Get(), L"name", siteName))
    return false;
  const TText path = FolderPath(folderName);
  const TText location = JoinLocation(siteName, path);
  TPtr<IAppHostElement> holder, section;
  TText attribute;
  // A native name bypasses the table: the attribute's text is returned as the configuration gives
  // it, without conversion of truth values or time spans.
  if (native) {
    TText sectionName;
    return SplitNativeName(name, sectionName, attribute) && SectionAt(manager_, sectionName.c_str(), location, section) &&
           WalkToAttribute(section.Get(), attribute.c_str(), holder, attribute) && Text(holder.Get(), attribute.c_str(), value);
  }
  const TMapping* mapping = MappingOf(name);
  if (!mapping) return false;
  TText raw;
  TFolder folder;
  switch (mapping->Place) {
  case TPlace::kSite: {
    // Joins the child element and the attribute into one path: ConnectionTimeout walks
    // "limits/connectionTimeout", while ServerComment has no child and walks "name" alone. The
    // folder has no part in site properties or bindings.
    TText where(mapping->Where ? mapping->Where : L"");
    if (!where.Empty()) where.Append(L'/');
    where.Append(mapping->Attribute);
    if (!WalkToAttribute(element.Get(), where.c_str(), holder, attribute) || !Text(holder.Get(), attribute.c_str(), raw))
      return false;
    break;
  }
  // Returns directly, since ReadBindings fills VALUE itself and no conversion applies.
  case TPlace::kBindings: return ReadBindings(element.Get(), mapping->Where, value);
  case TPlace::kDirectory:
    if (!OpenFolder(element.Get(), path, folder) || !Text(folder.Directory.Get(), mapping->Attribute, raw)) return false;
    break;
  case TPlace::kApplication:
    // For a virtual folder this reads the pool of the root application, in which the folder runs;
    // SetProperty refuses the matching write.
    if (!OpenFolder(element.Get(), path, folder) || !Text(folder.Application.Get(), mapping->Attribute, raw)) return false;
    break;
  case TPlace::kSection:
    if (!SectionAt(manager_, SectionName(*mapping).c_str(), location, section) ||
        !Text(section.Get(), mapping->Attribute, raw))
      return false;
    break;
  case TPlace::kAccess: {
    TText flags;
    if (!SectionAt(manager_, L"system.webServer/handlers", location, section) ||
        !Text(section.Get(), L"accessPolicy", flags))
      return false;
    raw = TText(HasFlag(flags, mapping->Attribute) ? L"true" : L"false");
    break;
  }
  case TPlace::kDocuments: {
    TPtr<IAppHostElement> files;
    TPtr<IAppHostElementCollection> list;
    if (!SectionAt(manager_, L"system.webServer/defaultDocument", location, section) ||
        !Child(section.Get(), L"files", files) || !Collection(files.Get(), list))
      return false;
    const DWORD count = Count(list.Get());
    for (DWORD i = 0; i < count; ++i) {
      TPtr<IAppHostElement> entry;
      TText document;
      if (!Item(list.Get(), i, entry) || !Text(entry.Get(), L"value", document)) return false;
      (raw.Empty() ? raw : raw.Append(L',')).Append(document);
    }
    break;
  }
  }
  switch (mapping->Form) {
  case TForm::kText: value = static_cast<TText&&>(raw); return true;
  case TForm::kTruth: value = TText(TruthOf(raw.c_str()) ? L"True" : L"False"); return true;
  // "00:02:00" is returned as "120". VALUE was cleared at the start, so the number is appended to
  // an empty text.
  case TForm::kSeconds: {
    long long seconds = 0;
    if (!SecondsOfTimeSpan(raw, seconds)) return false;
    value.AppendNumber(seconds);
    return true;
  }
  }
  return false;
}

bool TIisWrapper::SetProperty(int site, const wchar_t* folderName, const wchar_t* name, const wchar_t* value,
                              bool native) {
  TSites sites;
  TPtr<IAppHostElement> element;
  TText siteName;
  if (!name || !sites.Open(manager_) || !sites.ById(site, element) || !Text(element.Get(), L"name", siteName))
    return false;
  const TText path = FolderPath(folderName);
  const TText location = JoinLocation(siteName, path);
  TPtr<IAppHostElement> holder, section;
  TText attribute;
  const wchar_t* text = value ? value : L"";
  // The native text goes to the attribute as it is; the configuration system checks and converts
  // it. This branch commits for itself and returns.
  if (native) {
    TText sectionName;
    return SplitNativeName(name, sectionName, attribute) && SectionAt(manager_, sectionName.c_str(), location, section) &&
           WalkToAttribute(section.Get(), attribute.c_str(), holder, attribute) &&
           Put(holder.Get(), attribute.c_str(), text) && Commit(manager_);
  }
  const TMapping* mapping = MappingOf(name);
  if (!mapping) return false;
  // The value is converted before anything is opened for writing. A timeout of "120" becomes
  // "00:02:00", and one that is not a number ends the call here. The branches for bindings, access
  // flags and documents start from the raw text instead.
  TText converted;
  switch (mapping->Form) {
  case TForm::kText: converted = TText(text); break;
  case TForm::kTruth: converted = TText(TruthOf(text) ? L"true" : L"false"); break;
  case TForm::kSeconds: {
    long long seconds = 0;
    if (!ParseNumber(text, seconds)) return false;
    converted = TimeSpanOfSeconds(seconds);
    break;
  }
  }
  TFolder folder;
  bool written = false;
  switch (mapping->Place) {
  case TPlace::kSite: {
    TText where(mapping->Where ? mapping->Where : L"");
    if (!where.Empty()) where.Append(L'/');
    where.Append(mapping->Attribute);
    written = WalkToAttribute(element.Get(), where.c_str(), holder, attribute) &&
              Put(holder.Get(), attribute.c_str(), converted.c_str());
    break;
  }
  case TPlace::kBindings: written = WriteBindings(element.Get(), mapping->Where, text); break;
  case TPlace::kDirectory:
    written = OpenFolder(element.Get(), path, folder) && Put(folder.Directory.Get(), mapping->Attribute, converted.c_str());
    break;
  case TPlace::kApplication:
    // Writing is limited to a folder that is an application of its own; otherwise the change would
    // move the site's root application to another pool.
    written = OpenFolder(element.Get(), path, folder) && folder.IsApplication &&
              Put(folder.Application.Get(), mapping->Attribute, converted.c_str());
    break;
  case TPlace::kSection:
    written = SectionAt(manager_, SectionName(*mapping).c_str(), location, section) &&
              Put(section.Get(), mapping->Attribute, converted.c_str());
    break;
  case TPlace::kAccess: {
    TText flags;
    // The flags share one attribute, so the present ones are read first and written back with this
    // one changed. If they cannot be read, nothing is written, since the other flags would be
    // lost.
    written = SectionAt(manager_, L"system.webServer/handlers", location, section) &&
              Text(section.Get(), L"accessPolicy", flags) &&
              Put(section.Get(), L"accessPolicy", WithFlag(flags, mapping->Attribute, TruthOf(text)).c_str());
    break;
  }
  case TPlace::kDocuments: written = SetDefaultDocuments(manager_, location, text); break;
  }
  // The branches leave their changes pending, and this one place stores them, provided the branch
  // succeeded.
  return written && Commit(manager_);
}

} // namespace iiswrap
