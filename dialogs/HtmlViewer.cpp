/*
 * Turns a small part of HTML into plain text plus a list of styled runs, shows that in a rich edit
 * control, and decides what a clicked link may do. LoadHtmlFile reads and decodes the bytes,
 * ParseHtml sends the text once through a scanner that keeps a stack of open styles, and
 * ShowHtmlDocument formats the control run by run. Runs are character offsets into the document's
 * text, so text and runs must stay in step; LinkAt looks links up by the same offsets.
 * DecideHtmlLink just returns a decision, and the effects themselves sit behind IHtmlActions.
 */
#include "dialogs/HtmlViewer.h"

#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <map>

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"

namespace {

// Deeper nesting than this renders with the looks of the deepest level kept.
constexpr size_t kMaxStyleDepth = 64;
// Longer link texts are cut, as the viewer's link buffer is.
constexpr size_t kMaxLinkText = 255;
constexpr uint64_t kMaxHtmlFileBytes = 16 * 1024 * 1024;
// Point sizes of <font size=1..7>; 3 is the default.
constexpr int kFontSizes[] = {8, 10, 12, 14, 18, 24, 36};
// Base for relative sizes: size="+1" is 3 + 1 = 4, the fourth entry of kFontSizes, 14 points.
constexpr int kDefaultFontSize = 3;
// Indexed by the digit of the tag less one: h1 gives 24 points, h3 gives 14.
constexpr int kHeadingSizes[] = {24, 18, 14, 12, 10, 8};
constexpr int32_t kLinkColour = RGB(0, 0, 255);
// Rich edit takes character heights in twips, so 12 points are sent as 240.
constexpr int kTwipsPerPoint = 20;
constexpr wchar_t kBullet[] = L"\x2022 ";

// The complete looks of a piece of text. Size 0, an empty face and colour -1 mean "not set":
// ShowHtmlDocument then leaves that attribute of the control alone. No RGB value is negative, so
// -1 cannot clash with a real colour.
struct TStyle {
  bool Bold = false, Italic = false, Underline = false;
  int SizePoints = 0;
  std::wstring Face;
  int32_t Colour = -1;
  std::wstring Link;
  bool operator==(const TStyle&) const = default;
};

// An open element with the full style in force inside it, not just its own change, so dropping the
// entry is enough to bring back the style around it.
struct TOpen {
  std::wstring Tag;
  TStyle Style;
};

struct TNamedColour {
  const wchar_t* Name;
  int32_t Colour;
};
// Names are in lower case because ParseColour lowers its input before comparing.
constexpr TNamedColour kColours[] = {
    {L"black", RGB(0, 0, 0)},       {L"white", RGB(255, 255, 255)}, {L"red", RGB(255, 0, 0)},
    {L"green", RGB(0, 128, 0)},     {L"blue", RGB(0, 0, 255)},      {L"navy", RGB(0, 0, 128)},
    {L"gray", RGB(128, 128, 128)},  {L"grey", RGB(128, 128, 128)},  {L"maroon", RGB(128, 0, 0)},
    {L"purple", RGB(128, 0, 128)},  {L"teal", RGB(0, 128, 128)},    {L"olive", RGB(128, 128, 0)},
    {L"silver", RGB(192, 192, 192)}, {L"yellow", RGB(255, 255, 0)}, {L"lime", RGB(0, 255, 0)},
    {L"aqua", RGB(0, 255, 255)},    {L"fuchsia", RGB(255, 0, 255)}, {L"orange", RGB(255, 165, 0)},
};

struct TEntity {
  const wchar_t* Name;
  wchar_t Char;
};
// Compared with case, so "&AMP;" stays as written. Each character fits one wchar_t; larger code
// points come in through numeric entities.
constexpr TEntity kEntities[] = {{L"amp", L'&'},     {L"lt", L'<'},       {L"gt", L'>'},      {L"quot", L'"'},
                                 {L"apos", L'\''},   {L"nbsp", L'\xA0'},  {L"copy", L'\xA9'}, {L"reg", L'\xAE'},
                                 {L"trade", L'\x2122'}, {L"mdash", L'\x2014'}, {L"ndash", L'\x2013'},
                                 {L"hellip", L'\x2026'}, {L"bull", L'\x2022'}, {L"laquo", L'\xAB'}, {L"raquo", L'\xBB'}};

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Entities decoded; an unknown or broken one stays as written.
std::wstring DecodeEntities(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&') {
      out += text[i];
      continue;
    }
    size_t semi = text.find(L';', i + 1);
    constexpr size_t kLongestEntity = 10;
    // Bounds the distance to the semicolon, so a name has at most nine characters; the longest
    // useful numeric form, "&#x10FFFF;", just fits. An "&" in ordinary prose with a semicolon much
    // later is left alone.
    if (semi == std::wstring::npos || semi - i > kLongestEntity) {
      out += text[i];
      continue;
    }
    std::wstring name = text.substr(i + 1, semi - i - 1);
    uint32_t code = 0;
    bool ok = false;
    if (name.size() > 1 && name[0] == L'#') {
      bool hex = name[1] == L'x' || name[1] == L'X';
      ok = name.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
        int d = hex ? HexDigit(name[k]) : (iswdigit(name[k]) ? name[k] - L'0' : -1);
        // The range is tested before the multiplication, so CODE is at most 0x10FFFF when it grows
        // and cannot overflow 32 bits however many digits follow.
        ok = d >= 0 && code < 0x110000;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(std::max(d, 0));
      }
      // Zero would end the text early in calls that take a null-terminated string, and a lone
      // surrogate value is not a character.
      ok = ok && code > 0 && code < 0x110000 && (code < 0xD800 || code > 0xDFFF);
    } else {
      for (const TEntity& e : kEntities)
        if (name == e.Name) {
          code = e.Char;
          ok = true;
        }
    }
    if (!ok) {
      // Just the "&" is written here; the characters after it go through the loop as ordinary
      // text.
      out += text[i];
      continue;
    }
    if (code > 0xFFFF) {
      // Above 0xFFFF a character needs a surrogate pair. For 0x1F600 the rest is 0xF600, which
      // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
    // Continues after the semicolon, so decoded output is not decoded again: "&amp;lt;" becomes
    // "&lt;", not "<".
    i = semi;
  }
  return out;
}

// Takes a known name or exactly six hex digits, with or without "#", and gives a COLORREF or -1.
// "#FF8000" becomes RGB(255, 128, 0); the short form "#F00" gives -1.
int32_t ParseColour(std::wstring text) {
  text = LowerCase(text);
  if (!text.empty() && text[0] == L'#') text.erase(0, 1);
  for (const TNamedColour& c : kColours)
    if (text == c.Name) return c.Colour;
  constexpr size_t kHexColourDigits = 6;
  if (text.size() != kHexColourDigits) return -1;
  int digits[kHexColourDigits];
  for (size_t k = 0; k < kHexColourDigits; ++k)
    if ((digits[k] = HexDigit(text[k])) < 0) return -1;
  return RGB(digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5]);
}

// Reads a page once from front to back. It holds a reference to the HTML, so that string must
// outlive the scanner, and Run moves the result out, so a scanner serves for one call.
class THtmlScanner {
public:
  explicit THtmlScanner(const std::wstring& html) : html_(html) {}

  THtmlDocument Run() {
    size_t i = 0;
    while (i < html_.size()) {
      if (html_[i] == L'<') {
        // Markup returns a position beyond the one it was given, which is what guarantees that
        // this loop ends.
        i = Markup(i);
      } else {
        size_t next = html_.find(L'<', i);
        if (next == std::wstring::npos) next = html_.size();
        Text(html_.substr(i, next - i));
        i = next;
      }
    }
    while (!doc_.Text.empty() && (doc_.Text.back() == L'\r' || doc_.Text.back() == L' ')) doc_.Text.pop_back();
    // The trimming above may leave a run reaching past the end of the text, or starting there. The
    // inner min keeps the unsigned subtraction from wrapping: with 5 characters left, a run
    // starting at 7 gets length 0 and is removed below.
    for (THtmlRun& run : doc_.Runs) run.Length = std::min(run.Length, doc_.Text.size() - std::min(run.Start, doc_.Text.size()));
    doc_.Runs.erase(std::remove_if(doc_.Runs.begin(), doc_.Runs.end(), [](const THtmlRun& r) { return r.Length == 0; }),
                    doc_.Runs.end());
    return std::move(doc_);
  }

private:
  // The reference points into open_ and dangles once that vector grows; StartTag therefore copies
  // the style before it pushes.
  const TStyle& Current() const { return open_.empty() ? plain_ : open_.back().Style; }

  // Adds text in the current style. The last run is extended when its style is equal and it ends
  // exactly where the new text starts; otherwise a new run begins. Break adds its line end without
  // touching the runs, so the position has to be checked as well as the style.
  void Append(const std::wstring& text) {
    if (text.empty()) return;
    const TStyle& s = Current();
    size_t start = doc_.Text.size();
    doc_.Text += text;
    if (!doc_.Runs.empty()) {
      THtmlRun& last = doc_.Runs.back();
      // Positional initialisation: the order must follow the members of TStyle.
      TStyle was{last.Bold, last.Italic, last.Underline, last.SizePoints, last.Face, last.Colour, last.Link};
      if (was == s && last.Start + last.Length == start) {
        last.Length += text.size();
        return;
      }
    }
    doc_.Runs.push_back({start, text.size(), s.Bold, s.Italic, s.Underline, s.SizePoints, s.Face, s.Colour, s.Link});
  }

  bool AtLineStart() const { return doc_.Text.empty() || doc_.Text.back() == L'\r'; }

  void Text(const std::wstring& raw) {
    if (inTitle_) {
      // Kept undecoded, because a title may arrive in several pieces; EndTag decodes the whole.
      title_ += raw;
      return;
    }
    if (skipping_) return;
    std::wstring decoded = DecodeEntities(raw), collapsed;
    for (wchar_t c : decoded) {
      if (iswspace(c) && c != L'\xA0') {
        // White space collapses across pieces too: at the start of a piece the end of the
        // document's text decides, so "a <b> b" gets one space and a line does not begin with one.
        // AtLineStart comes first because back() must not be called on an empty text.
        bool lastSpace = !collapsed.empty() ? collapsed.back() == L' ' : (AtLineStart() || doc_.Text.back() == L' ');
        if (!lastSpace) collapsed += L' ';
      } else {
        // A non-breaking space is written as a plain space but is not collapsed itself:
        // "a&nbsp;&nbsp;b" keeps both.
        collapsed += c == L'\xA0' ? L' ' : c;
      }
    }
    Append(collapsed);
  }

  void Break() {
    while (!doc_.Text.empty() && doc_.Text.back() == L' ') doc_.Text.pop_back();
    // A single "\r", since rich edit counts a paragraph end as one character; "\r\n" would shift
    // the offsets of the runs behind it.
    doc_.Text += L'\r';
  }
  void EnsureLine() {
    if (!AtLineStart()) Break();
  }
  // A blank line between blocks, never at the top of the page.
  void EnsureGap() {
    if (doc_.Text.empty()) return;
    EnsureLine();
    // Two line ends in a row already make the blank line, so "</p><p>" leaves one gap and not two.
    if (doc_.Text.size() < 2 || doc_.Text[doc_.Text.size() - 2] != L'\r') Break();
  }

  void Push(const std::wstring& tag, const TStyle& style) {
    if (open_.size() < kMaxStyleDepth) open_.push_back({tag, style});
  }
  // Closes the innermost open element of that name together with everything opened inside it: in
  // "<b><i>x</b>y" the y is plain again. An end tag with no matching entry changes nothing.
  void Pop(const std::wstring& tag) {
    for (size_t k = open_.size(); k > 0; --k)
      if (open_[k - 1].Tag == tag) {
        open_.resize(k - 1);
        return;
      }
  }

  // Splits the inside of a tag into lower-case names and decoded values. A name without "=" gets
  // an empty value. An unquoted value runs to the next white space, so the slashes in href=a/b.htm
  // belong to it.
  static std::map<std::wstring, std::wstring> Attributes(const std::wstring& body) {
    std::map<std::wstring, std::wstring> attributes;
    size_t i = 0;
    while (i < body.size()) {
      while (i < body.size() && (iswspace(body[i]) || body[i] == L'/')) ++i;
      size_t start = i;
      while (i < body.size() && !iswspace(body[i]) && body[i] != L'=' && body[i] != L'/') ++i;
      std::wstring name = LowerCase(body.substr(start, i - start));
      while (i < body.size() && iswspace(body[i])) ++i;
      std::wstring value;
      if (i < body.size() && body[i] == L'=') {
        ++i;
        while (i < body.size() && iswspace(body[i])) ++i;
        if (i < body.size() && (body[i] == L'"' || body[i] == L'\'')) {
          wchar_t quote = body[i++];
          size_t end = body.find(quote, i);
          if (end == std::wstring::npos) end = body.size();
          value = body.substr(i, end - i);
          // After an unclosed quote this is one past the end of BODY, which is why the loops
          // compare with "<" and not for equality.
          i = end + 1;
        } else {
          start = i;
          while (i < body.size() && !iswspace(body[i])) ++i;
          value = body.substr(start, i - start);
        }
      }
      // emplace keeps the first of duplicate attributes. A value without a name, as after a stray
      // "=", is dropped.
      if (!name.empty()) attributes.emplace(name, DecodeEntities(value));
      else if (i == start) ++i;
    }
    return attributes;
  }

  // Reads a refresh request: "5; url=next.htm" gives a delay of 5 and the address next.htm.
  // Content that does not start with a number is ignored; a bare "30" sets the delay with an empty
  // address.
  void Meta(const std::map<std::wstring, std::wstring>& a) {
    auto equiv = a.find(L"http-equiv");
    auto content = a.find(L"content");
    if (equiv == a.end() || content == a.end() || !SameText(equiv->second, L"refresh")) return;
    const std::wstring& c = content->second;
    size_t k = 0;
    while (k < c.size() && iswspace(c[k])) ++k;
    int delay = 0;
    size_t digits = k;
    // The cap is applied after each digit, so DELAY cannot overflow however long the number is.
    constexpr int kLongestDelay = 86400;
    while (k < c.size() && iswdigit(c[k])) delay = std::min(kLongestDelay, delay * 10 + (c[k++] - L'0'));
    if (k == digits) return;
    while (k < c.size() && (iswspace(c[k]) || c[k] == L';' || c[k] == L',')) ++k;
    std::wstring url = c.substr(k);
    if (url.size() >= 4 && SameText(url.substr(0, 4), L"url=")) url.erase(0, 4);
    if (url.size() >= 2 && (url[0] == L'"' || url[0] == L'\'') && url.back() == url[0]) url = url.substr(1, url.size() - 2);
    doc_.RefreshDelay = delay;
    doc_.RefreshUrl = url;
  }

  // <font face= color= size=>: the face's first name, the colour, an absolute or relative size.
  void FontTag(const std::wstring& body, TStyle& s) {
    auto a = Attributes(body);
    if (auto face = a.find(L"face"); face != a.end()) s.Face = face->second.substr(0, face->second.find(L','));
    if (auto colour = a.find(L"color"); colour != a.end() && ParseColour(colour->second) >= 0)
      s.Colour = ParseColour(colour->second);
    if (auto size = a.find(L"size"); size != a.end() && !size->second.empty()) {
      const std::wstring& v = size->second;
      bool relative = v[0] == L'+' || v[0] == L'-';
      int n = 0;
      for (size_t k = relative ? 1 : 0; k < v.size() && k < 3 && iswdigit(v[k]); ++k) n = n * 10 + (v[k] - L'0');
      // Relative sizes count from the default, not from the surrounding font: "-1" is 3 - 1 = 2,
      // 10 points. The clamp below brings results outside 1 to 7 back to the nearest end of the
      // table.
      if (relative) n = kDefaultFontSize + (v[0] == L'-' ? -n : n);
      s.SizePoints = kFontSizes[std::clamp(n, 1, 7) - 1];
    }
  }

  // Starts from a copy of the current style, so nested elements add to what surrounds them. Tags
  // that change looks are pushed and stay in force until EndTag pops them; block and list tags
  // change just the layout, and unknown tags are ignored.
  void StartTag(const std::wstring& tag, const std::wstring& body) {
    TStyle s = Current();
    if (tag == L"b" || tag == L"strong") {
      s.Bold = true;
      Push(tag, s);
    } else if (tag == L"i" || tag == L"em") {
      s.Italic = true;
      Push(tag, s);
    } else if (tag == L"u") {
      s.Underline = true;
      Push(tag, s);
    } else if (tag.size() == 2 && tag[0] == L'h' && tag[1] >= L'1' && tag[1] <= L'6') {
      EnsureGap();
      s.Bold = true;
      s.SizePoints = kHeadingSizes[tag[1] - L'1'];
      Push(tag, s);
    } else if (tag == L"font") {
      FontTag(body, s);
      Push(tag, s);
    } else if (tag == L"a") {
      auto a = Attributes(body);
      if (auto href = a.find(L"href"); href != a.end() && !href->second.empty()) {
        s.Link = href->second;
        s.Underline = true;
        s.Colour = kLinkColour;
      }
      // Pushed even without an href, so that its end tag closes this entry and not an outer link.
      Push(tag, s);
    } else if (tag == L"p" || tag == L"div" || tag == L"blockquote" || tag == L"center" || tag == L"table") {
      EnsureGap();
    } else if (tag == L"br") {
      Break();
    } else if (tag == L"hr" || tag == L"tr") {
      EnsureLine();
    } else if (tag == L"ul" || tag == L"ol") {
      EnsureLine();
      lists_.push_back(tag == L"ol" ? 1 : 0);
    } else if (tag == L"li") {
      EnsureLine();
      // Four spaces for each list around the innermost one: none at the first level, four at the
      // second. The marker goes through Append because Text would drop spaces at the start of a
      // line.
      std::wstring indent((lists_.empty() ? 0 : lists_.size() - 1) * 4, L' ');
      if (!lists_.empty() && lists_.back() > 0) Append(indent + std::to_wstring(lists_.back()++) + L". ");
      else Append(indent + kBullet);
    } else if (tag == L"title") {
      inTitle_ = true;
      title_.clear();
    } else if (tag == L"meta") {
      Meta(Attributes(body));
    } else if (tag == L"script" || tag == L"style") {
      skipping_ = true;
      // Without the ">", so that an end tag with a space before it is found as well.
      skipUntil_ = L"</" + tag;
    }
  }

  void EndTag(const std::wstring& tag) {
    if (tag == L"title") {
      inTitle_ = false;
      doc_.Title = DecodeEntities(title_);
      // The title is one line of words.
      std::wstring collapsed;
      for (wchar_t c : doc_.Title)
        if (!iswspace(c) || (!collapsed.empty() && collapsed.back() != L' ')) collapsed += iswspace(c) ? L' ' : c;
      while (!collapsed.empty() && collapsed.back() == L' ') collapsed.pop_back();
      doc_.Title = collapsed;
    } else if (tag == L"p" || tag == L"div" || tag == L"blockquote" || tag == L"center" || tag == L"table" ||
               (tag.size() == 2 && tag[0] == L'h' && tag[1] >= L'1' && tag[1] <= L'6')) {
      Pop(tag);
      EnsureGap();
    } else if (tag == L"ul" || tag == L"ol") {
      // An end tag without an open list must not pop an empty vector.
      if (!lists_.empty()) lists_.pop_back();
      EnsureLine();
    } else if (tag == L"li" || tag == L"tr") {
      EnsureLine();
    } else {
      Pop(tag == L"strong" ? L"strong" : tag == L"em" ? L"em" : tag);
    }
  }

  // Reads one piece of markup at I; returns where the text goes on.
  size_t Markup(size_t i) {
    // Has to come before the comment and tag checks: a "<" or "<!--" inside a script is not
    // markup.
    if (skipping_) {
      // Only the end of the script or style block counts.
      size_t end = i;
      for (;;) {
        end = html_.find(L"</", end);
        if (end == std::wstring::npos) return html_.size();
        if (SameText(html_.substr(end, skipUntil_.size()), skipUntil_)) break;
        end += 2;
      }
      skipping_ = false;
      size_t close = html_.find(L'>', end);
      return close == std::wstring::npos ? html_.size() : close + 1;
    }
    // Checked before ordinary tags, because a comment may contain ">" and ends at "-->" instead.
    if (html_.compare(i, 4, L"<!--") == 0) {
      size_t end = html_.find(L"-->", i + 4);
      return end == std::wstring::npos ? html_.size() : end + 3;
    }
    bool closing = i + 1 < html_.size() && html_[i + 1] == L'/';
    size_t nameStart = i + (closing ? 2 : 1);
    // Something like "a < b" is no tag and stays visible; scanning goes on with the very next
    // character.
    if (nameStart >= html_.size() || !(iswalpha(html_[nameStart]) || html_[nameStart] == L'!' || html_[nameStart] == L'?')) {
      Text(L"<"); // a lone "<" is text
      return i + 1;
    }
    size_t close = html_.find(L'>', nameStart);
    if (close == std::wstring::npos) return html_.size(); // a tag cut off at the end of the page
    size_t nameEnd = nameStart;
    while (nameEnd < close && (iswalnum(html_[nameEnd]) || html_[nameEnd] == L'!' || html_[nameEnd] == L'?')) ++nameEnd;
    std::wstring tag = LowerCase(html_.substr(nameStart, nameEnd - nameStart));
    std::wstring body = html_.substr(nameEnd, close - nameEnd);
    if (!tag.empty() && (tag[0] == L'!' || tag[0] == L'?')) return close + 1;
    if (closing) EndTag(tag);
    else StartTag(tag, body);
    return close + 1;
  }

  const std::wstring& html_;
  THtmlDocument doc_;
  TStyle plain_;
  std::vector<TOpen> open_;
  std::vector<int> lists_; // per open list: the next number, 0 for bullets
  bool inTitle_ = false;
  std::wstring title_;
  bool skipping_ = false;
  std::wstring skipUntil_;
};

bool IsUncPath(const std::wstring& path) { return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/'); }

// The first call returns the length with the terminating null, the second the length without it,
// so the last resize cuts the null off. Relative parts such as ".." are resolved by name alone; a
// failure gives an empty path.
std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (!n) return {};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

// The whole extension, upper case, with its dot; empty when none.
std::wstring Extension(const std::wstring& path) {
  // Separators are searched for too, so a dot in a folder name does not count: "C:\a.b\file" has
  // no extension.
  size_t dot = path.find_last_of(L".\\/");
  if (dot == std::wstring::npos || path[dot] != L'.') return {};
  return UpperCase(path.substr(dot));
}

class TShellHtmlActions : public IHtmlActions {
public:
  // The function is looked up at run time; without the library or the function no sound is played.
  // The asynchronous flag lets the call return while the sound is still playing.
  void PlaySoundFile(const std::wstring& file) override {
    using Fn = BOOL(WINAPI*)(LPCWSTR, UINT);
    constexpr UINT kSndAsync = 0x0001;
    // Process-wide: the library stays loaded for the process.
    static HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto play = winmm ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(winmm, "sndPlaySoundW"))) : nullptr;
    if (play) play(file.c_str(), kSndAsync);
  }
  void RunProgram(const std::wstring& file, const std::wstring& parameters) override {
    ShellExecuteW(nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL);
  }
  void OpenShell(const std::wstring& target) override {
    ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
};

} // namespace

THtmlDocument ParseHtml(const std::wstring& html) { return THtmlScanner(html).Run(); }

// Line ends and other positions outside the runs give an empty string, as does text that is not a
// link.
std::wstring LinkAt(const THtmlDocument& document, size_t position) {
  for (const THtmlRun& run : document.Runs)
    if (position >= run.Start && position < run.Start + run.Length) return run.Link;
  return {};
}

std::wstring LinkToFileName(const std::wstring& url) {
  std::wstring text = url;
  for (;;) {
    size_t percent = text.find(L'%');
    if (percent == std::wstring::npos || percent == 0 || percent + 2 >= text.size()) break;
    int high = HexDigit(text[percent + 1]), low = HexDigit(text[percent + 2]);
    if (high < 0 || low < 0) break;
    text.replace(percent, 3, 1, static_cast<wchar_t>(high * 16 + low));
  }
  if (text.find(L'/') != std::wstring::npos) {
    std::wstring lower = LowerCase(text);
    size_t at = lower.find(L"file:///");
    if (at != std::wstring::npos) {
      // The form with three slashes is tried first because the shorter prefix matches it as well
      // and would leave a slash before the drive.
      text.erase(at, 8);
    } else if ((at = lower.find(L"file://")) != std::wstring::npos) {
      text.erase(at, 7);
    }
    std::replace(text.begin(), text.end(), L'|', L':');
    std::replace(text.begin(), text.end(), L'/', L'\\');
  }
  return text;
}

// Sorts a link into local file or outside address and returns what to do, without doing it. Early
// returns leave the action at its initial value.
THtmlLinkDecision DecideHtmlLink(const std::wstring& link, const std::wstring& documentFolder,
                                 const std::wstring& supportFolder) {
  THtmlLinkDecision decision;
  std::wstring upper = UpperCase(link);
  size_t colon = link.find(L':');
  // A colon at index 1 is a drive letter, as in "C:\a.htm"; "mailto:" has it at 6 and is handled
  // at the end.
  if (colon == std::wstring::npos || colon < 2 || upper.find(L"FILE:") != std::wstring::npos) {
    // file://host/share names another machine; file:///C:/ and file://C:/ are local.
    size_t scheme = upper.find(L"FILE://");
    if (scheme != std::wstring::npos) {
      std::wstring host = link.substr(scheme + 7, link.find(L'/', scheme + 7) - std::min(link.size(), scheme + 7));
      bool drive = host.size() == 2 && (host[1] == L':' || host[1] == L'|');
      if (!host.empty() && !drive) return decision;
    }
    std::wstring t = link.substr(0, kMaxLinkText);
    // Split before the escapes are decoded, so "my%20tool.exe -x" gives the file "my tool.exe" and
    // the parameter "-x". A "?" separates just when there is no space.
    size_t separator = t.find(L' ');
    if (separator == std::wstring::npos) separator = t.find(L'?');
    std::wstring file = t.substr(0, separator);
    if (separator != std::wstring::npos) decision.Parameters = t.substr(separator + 1);
    file = LinkToFileName(file);
    size_t fragment = file.find(L'#');
    if (fragment != std::wstring::npos) file.erase(fragment);
    if (file.empty()) return decision;
    bool absolute = IsUncPath(file) || (file.size() >= 2 && file[1] == L':') || file[0] == L'\\';
    std::wstring path = FullPath(absolute ? file : EnsureTrailingBackslash(documentFolder) + file);
    // Nothing on another machine is ever loaded or run.
    if (path.empty() || IsUncPath(file) || IsUncPath(path)) return decision;
    decision.File = path;
    std::wstring extension = Extension(path);
    if (extension == L".WAV") {
      decision.Action = THtmlLinkAction::PlaySound;
    } else if (extension == L".EXE") {
      std::wstring support = supportFolder.empty() ? std::wstring() : EnsureTrailingBackslash(FullPath(supportFolder));
      // Both sides are full paths, so ".." cannot hide where the file lies, and the closing
      // backslash keeps "C:\app\support2\x.exe" from matching "C:\app\support". Without a support
      // folder no program is run.
      bool inside = !support.empty() && !IsUncPath(support) && LowerCase(path).rfind(LowerCase(support), 0) == 0;
      decision.Action = inside ? THtmlLinkAction::RunProgram : THtmlLinkAction::Ignore;
    } else if ((extension == L".HTM" || extension == L".HTML") && IsExistingFile(path)) {
      decision.Action = THtmlLinkAction::Follow;
    }
    return decision;
  }
  if (upper.find(L"MAILTO:") != std::wstring::npos || upper.find(L"HTTP:") != std::wstring::npos)
    decision.Action = THtmlLinkAction::OpenShell;
  return decision;
}

IHtmlActions& ShellHtmlActions() {
  static TShellHtmlActions shell; // no state of its own
  return shell;
}

// The text must be set before the runs are applied, since they select by offset. The formatting of
// the whole text is cleared first, so that characters outside the runs are not left bold or marked
// as links.
void ShowHtmlDocument(HWND richEdit, const THtmlDocument& document) {
  SendMessageW(richEdit, EM_SETREADONLY, TRUE, 0);
  SetWindowTextW(richEdit, document.Text.c_str());
  CHARFORMAT2W plain{};
  plain.cbSize = sizeof(plain);
  plain.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_LINK;
  SendMessageW(richEdit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&plain));
  for (const THtmlRun& run : document.Runs) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_LINK;
    // All four effects are in the mask, so a bit that is not set here switches the effect off.
    // Size, face and colour join the mask just when the run sets them.
    format.dwEffects = (run.Bold ? CFE_BOLD : 0) | (run.Italic ? CFE_ITALIC : 0) | (run.Underline ? CFE_UNDERLINE : 0) |
                       (run.Link.empty() ? 0 : CFE_LINK);
    if (run.SizePoints > 0) {
      format.dwMask |= CFM_SIZE;
      format.yHeight = run.SizePoints * kTwipsPerPoint;
    }
    if (!run.Face.empty()) {
      format.dwMask |= CFM_FACE;
      // Cuts the name to 31 characters and the terminating null, the room szFaceName has.
      lstrcpynW(format.szFaceName, run.Face.c_str(), LF_FACESIZE);
    }
    if (run.Colour >= 0) {
      format.dwMask |= CFM_COLOR;
      format.crTextColor = static_cast<COLORREF>(run.Colour);
    }
    SendMessageW(richEdit, EM_SETSEL, run.Start, run.Start + run.Length);
    SendMessageW(richEdit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  // Drops the selection left by the last run and puts the caret at the top.
  SendMessageW(richEdit, EM_SETSEL, 0, 0);
}

// Network paths are refused before any read. On failure DOCUMENT is left as it was; on success it
// is replaced as a whole.
bool LoadHtmlFile(const std::wstring& path, THtmlDocument& document) {
  std::string bytes;
  if (IsUncPath(path) || !ReadWholeFile(path, bytes, kMaxHtmlFileBytes)) return false;
  std::wstring text;
  std::string_view view(bytes);
  if (view.size() >= 2 && static_cast<uint8_t>(view[0]) == 0xFF && static_cast<uint8_t>(view[1]) == 0xFE) {
    // The two bytes of the mark are skipped, and the division drops an odd last byte.
    text.assign(reinterpret_cast<const wchar_t*>(view.data() + 2), (view.size() - 2) / sizeof(wchar_t));
  } else {
    if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    // UTF-8 is tried first because its strict byte patterns seldom fit text in another encoding,
    // while a code page conversion would accept nearly any bytes and garble UTF-8.
    if (!TryUtf8ToWide(view, text)) text = CodePageToWide(CP_ACP, view);
  }
  document = ParseHtml(text);
  return true;
}
