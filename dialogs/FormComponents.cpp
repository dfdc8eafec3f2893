/*
 * Holds the class and property tables that form files are read against, and the model of one
 * form's components built on them. FromTree walks the object tree, fills each component with its
 * class's default texts and passes the stored ones through Convert, which gives a text one
 * canonical spelling. Values stay texts, in a vector parallel to ClassProperties, so a property
 * index is valid only for the class it was looked up on. Setters end in SetAt, which converts,
 * compares, stores and then notifies; readers such as Integer and Boolean parse the canonical text
 * back. The merged tables are built once, at first use, and shared by the models.
 */
#include "dialogs/FormComponents.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <string_view>
#include <unordered_map>
#include <mutex>

#include "foundation/StringUtils.h"

namespace {

using K = TPropertyKind;
using Ids = const wchar_t* const[];

// The builders here fill TPropertyInfo by position: name, kind, default text, identifiers, named
// values. Defaults are copied into new components without passing through Convert, so they must
// already be spelled as Convert would write them, True and not true for instance. Otherwise the
// comparison in SetAt and the exact match in Boolean would miss.
constexpr TPropertyInfo P(const wchar_t* name, TPropertyKind kind, const wchar_t* def = L"") {
  return {name, kind, def, {}, {}};
}
// The default has to be given, because an empty text is no identifier of the list and Integer
// would answer -1 for it.
constexpr TPropertyInfo E(const wchar_t* name, std::span<const wchar_t* const> ids, const wchar_t* def) {
  return {name, K::Enumeration, def, ids, {}};
}
// A default with elements must list them in the order of ids and without blanks, as SetText writes
// them.
constexpr TPropertyInfo S(const wchar_t* name, std::span<const wchar_t* const> ids, const wchar_t* def = L"[]") {
  return {name, K::Set, def, ids, {}};
}
// The default is a name from the list; a value the list does not name would be given as decimal
// text.
constexpr TPropertyInfo N(const wchar_t* name, std::span<const TNamedValue> names, const wchar_t* def) {
  return {name, K::NamedInteger, def, {}, names};
}
constexpr TPropertyInfo I(const wchar_t* name, const wchar_t* def = L"0") { return P(name, K::Integer, def); }
constexpr TPropertyInfo B(const wchar_t* name, const wchar_t* def = L"False") { return P(name, K::Boolean, def); }
constexpr TPropertyInfo T(const wchar_t* name) { return P(name, K::String); }
// The value is a handler's name. Convert checks its form and nothing more.
constexpr TPropertyInfo Ev(const wchar_t* name) { return P(name, K::Event); }
// The value is the name of another component of the same form, or empty for none.
constexpr TPropertyInfo Ref(const wchar_t* name) { return P(name, K::Component); }

// Plain colours are in COLORREF order with red in the lowest byte: clRed is 0x0000FF, clBlue
// 0xFF0000. System colours are negative because their 32-bit pattern is read as signed: clBtnFace
// is 0xFF00000F, that is -16777216 + 15 = -16777201, and 15 is COLOR_BTNFACE. ParseInt reads
// hexadecimal the same way, so $FF00000F finds this name again.
constexpr TNamedValue kColours[] = {
    {L"clBlack", 0x000000}, {L"clMaroon", 0x000080}, {L"clGreen", 0x008000}, {L"clOlive", 0x008080},
    {L"clNavy", 0x800000}, {L"clPurple", 0x800080}, {L"clTeal", 0x808000}, {L"clGray", 0x808080},
    {L"clSilver", 0xC0C0C0}, {L"clRed", 0x0000FF}, {L"clLime", 0x00FF00}, {L"clYellow", 0x00FFFF},
    {L"clBlue", 0xFF0000}, {L"clFuchsia", 0xFF00FF}, {L"clAqua", 0xFFFF00}, {L"clWhite", 0xFFFFFF},
    {L"clMoneyGreen", 0xC0DCC0}, {L"clSkyBlue", 0xF0CAA6}, {L"clCream", 0xF0FBFF}, {L"clMedGray", 0xA4A0A0},
    // System colours: the top byte marks them, the low byte is the COLOR_ index.
    {L"clActiveBorder", -16777206}, {L"clActiveCaption", -16777214}, {L"clAppWorkSpace", -16777204},
    {L"clBackground", -16777215}, {L"clBtnFace", -16777201}, {L"clBtnHighlight", -16777196},
    {L"clBtnShadow", -16777200}, {L"clBtnText", -16777198}, {L"clCaptionText", -16777207},
    {L"clDefault", 0x20000000}, {L"clGradientActiveCaption", -16777189},
    {L"clGradientInactiveCaption", -16777188}, {L"clGrayText", -16777199}, {L"clHighlight", -16777203},
    {L"clHighlightText", -16777202}, {L"clHotLight", -16777190}, {L"clInactiveBorder", -16777205},
    {L"clInactiveCaption", -16777213}, {L"clInactiveCaptionText", -16777197}, {L"clInfoBk", -16777192},
    {L"clInfoText", -16777193}, {L"clMenu", -16777212}, {L"clMenuBar", -16777186},
    {L"clMenuHighlight", -16777187}, {L"clMenuText", -16777209}, {L"clNone", 0x1FFFFFFF},
    {L"clScrollBar", -16777216}, {L"cl3DDkShadow", -16777195}, {L"cl3DLight", -16777194},
    {L"clWindow", -16777211}, {L"clWindowFrame", -16777210}, {L"clWindowText", -16777208},
};
// A number the list leaves out, such as -5, is still a valid cursor value: NamedText then keeps
// its decimal text.
constexpr TNamedValue kCursors[] = {
    {L"crDefault", 0}, {L"crNone", -1}, {L"crArrow", -2}, {L"crCross", -3}, {L"crIBeam", -4},
    {L"crSizeNESW", -6}, {L"crSizeNS", -7}, {L"crSizeNWSE", -8}, {L"crSizeWE", -9}, {L"crUpArrow", -10},
    {L"crHourGlass", -11}, {L"crDrag", -12}, {L"crNoDrop", -13}, {L"crHSplit", -14}, {L"crVSplit", -15},
    {L"crMultiDrag", -16}, {L"crSQLWait", -17}, {L"crNo", -18}, {L"crAppStart", -19}, {L"crHelp", -20},
    {L"crHandPoint", -21}, {L"crSizeAll", -22},
};
constexpr TNamedValue kCharsets[] = {
    {L"ANSI_CHARSET", 0}, {L"DEFAULT_CHARSET", 1}, {L"SYMBOL_CHARSET", 2}, {L"MAC_CHARSET", 77},
    {L"SHIFTJIS_CHARSET", 128}, {L"HANGEUL_CHARSET", 129}, {L"JOHAB_CHARSET", 130}, {L"GB2312_CHARSET", 134},
    {L"CHINESEBIG5_CHARSET", 136}, {L"GREEK_CHARSET", 161}, {L"TURKISH_CHARSET", 162},
    {L"VIETNAMESE_CHARSET", 163}, {L"HEBREW_CHARSET", 177}, {L"ARABIC_CHARSET", 178}, {L"BALTIC_CHARSET", 186},
    {L"RUSSIAN_CHARSET", 204}, {L"THAI_CHARSET", 222}, {L"EASTEUROPE_CHARSET", 238}, {L"OEM_CHARSET", 255},
};

// In these lists the position is the number Integer returns for an enumeration, so alClient reads
// as 5, and inserting or moving an entry changes what callers get. For the lists used by sets the
// order decides how SetText writes the elements.
constexpr Ids kAlign = {L"alNone", L"alTop", L"alBottom", L"alLeft", L"alRight", L"alClient", L"alCustom"};
constexpr Ids kAnchors = {L"akLeft", L"akTop", L"akRight", L"akBottom"};
constexpr Ids kFontStyle = {L"fsBold", L"fsItalic", L"fsUnderline", L"fsStrikeOut"};
constexpr Ids kHelpType = {L"htKeyword", L"htContext"};
// Right is 1 and centre is 2 here, while the Windows styles have SS_CENTER as 1 and SS_RIGHT as 2.
// The number must be mapped before it is used as a static or edit style.
constexpr Ids kAlignment = {L"taLeftJustify", L"taRightJustify", L"taCenter"};
constexpr Ids kLayout = {L"tlTop", L"tlCenter", L"tlBottom"};
constexpr Ids kBorderStyle = {L"bsNone", L"bsSingle"};
constexpr Ids kFormBorderStyle = {L"bsNone", L"bsSingle", L"bsSizeable", L"bsDialog", L"bsToolWindow",
                                  L"bsSizeToolWin"};
constexpr Ids kPosition = {L"poDesigned", L"poDefault", L"poDefaultPosOnly", L"poDefaultSizeOnly",
                           L"poScreenCenter", L"poDesktopCenter", L"poMainFormCenter", L"poOwnerFormCenter"};
constexpr Ids kWindowState = {L"wsNormal", L"wsMinimized", L"wsMaximized"};
constexpr Ids kBorderIcons = {L"biSystemMenu", L"biMinimize", L"biMaximize", L"biHelp"};
constexpr Ids kScrollStyle = {L"ssNone", L"ssHorizontal", L"ssVertical", L"ssBoth"};
constexpr Ids kCharCase = {L"ecNormal", L"ecUpperCase", L"ecLowerCase"};
constexpr Ids kComboStyle = {L"csDropDown", L"csSimple", L"csDropDownList", L"csOwnerDrawFixed",
                             L"csOwnerDrawVariable"};
constexpr Ids kListStyle = {L"lbStandard", L"lbOwnerDrawFixed", L"lbOwnerDrawVariable", L"lbVirtual",
                            L"lbVirtualOwnerDraw"};
// Positions 0, 1 and 2 agree with BST_UNCHECKED, BST_CHECKED and BST_INDETERMINATE.
constexpr Ids kCheckState = {L"cbUnchecked", L"cbChecked", L"cbGrayed"};
constexpr Ids kShapeType = {L"stRectangle", L"stSquare", L"stRoundRect", L"stRoundSquare", L"stEllipse",
                            L"stCircle"};
// The prefix bs is shared by brush, border and bevel lists. That causes no clash, since a property
// is matched against its own list alone.
constexpr Ids kBrushStyle = {L"bsSolid", L"bsClear", L"bsHorizontal", L"bsVertical", L"bsFDiagonal",
                             L"bsBDiagonal", L"bsCross", L"bsDiagCross"};
constexpr Ids kPenStyle = {L"psSolid", L"psDash", L"psDot", L"psDashDot", L"psDashDotDot", L"psClear",
                           L"psInsideFrame", L"psUserStyle", L"psAlternate"};
constexpr Ids kBevelShape = {L"bsBox", L"bsFrame", L"bsTopLine", L"bsBottomLine", L"bsLeftLine",
                             L"bsRightLine", L"bsSpacer"};
constexpr Ids kBevelStyle = {L"bsLowered", L"bsRaised"};
constexpr Ids kPanelBevel = {L"bvNone", L"bvLowered", L"bvRaised", L"bvSpace"};
constexpr Ids kStaticBorder = {L"sbsNone", L"sbsSingle", L"sbsSunken"};
constexpr Ids kGaugeKind = {L"gkText", L"gkHorizontalBar", L"gkVerticalBar", L"gkPie", L"gkNeedle"};
constexpr Ids kTabPosition = {L"tpTop", L"tpBottom", L"tpLeft", L"tpRight"};
constexpr Ids kTabStyle = {L"tsTabs", L"tsButtons", L"tsFlatButtons"};
constexpr Ids kTrackOrientation = {L"trHorizontal", L"trVertical"};
constexpr Ids kTickStyle = {L"tsNone", L"tsAuto", L"tsManual"};
constexpr Ids kTickMarks = {L"tmBottomRight", L"tmTopLeft", L"tmBoth"};
constexpr Ids kProgressOrientation = {L"pbHorizontal", L"pbVertical"};
constexpr Ids kProgressStyle = {L"pbstNormal", L"pbstMarquee"};
constexpr Ids kProgressState = {L"pbsNormal", L"pbsError", L"pbsPaused"};
constexpr Ids kUpDownOrientation = {L"udHorizontal", L"udVertical"};
constexpr Ids kUpDownAlign = {L"udLeft", L"udRight"};
constexpr Ids kCommonAvi = {L"aviNone", L"aviFindFolder", L"aviFindFile", L"aviFindComputer", L"aviCopyFiles",
                            L"aviCopyFile", L"aviRecycleFile", L"aviEmptyRecycle", L"aviDeleteFile"};
constexpr Ids kBitBtnKind = {L"bkCustom", L"bkOK", L"bkCancel", L"bkHelp", L"bkYes", L"bkNo",
                             L"bkClose", L"bkAbort", L"bkRetry", L"bkIgnore", L"bkAll"};
constexpr Ids kButtonLayout = {L"blGlyphLeft", L"blGlyphRight", L"blGlyphTop", L"blGlyphBottom"};
constexpr Ids kFileType = {L"ftReadOnly", L"ftHidden", L"ftSystem", L"ftVolumeID", L"ftDirectory",
                           L"ftArchive", L"ftNormal"};
constexpr Ids kTextCase = {L"tcLowerCase", L"tcUpperCase"};
constexpr Ids kViewStyle = {L"vsIcon", L"vsSmallIcon", L"vsList", L"vsReport"};

// Name must stay the first entry. TComponent is the root of the class chains, so Name lands at
// index 0 of the merged lists, and SetAt and FromTree treat index 0 as the component's name.
constexpr TPropertyInfo kComponentProps[] = {T(L"Name"), I(L"Tag")};
// Dotted names such as Font.Color are flat keys, and a look-up must give the whole dotted name.
// Font.Height -11 and Font.Size 8 describe the same size at 96 DPI, as 8 * 96 / 72 = 10.67 rounds
// to 11, but they are separate texts: SetAt writes one and does not derive the other.
constexpr TPropertyInfo kControlProps[] = {
    I(L"Left"), I(L"Top"), I(L"Width"), I(L"Height"),
    E(L"Align", kAlign, L"alNone"), S(L"Anchors", kAnchors, L"[akLeft,akTop]"),
    B(L"Enabled", L"True"), B(L"Visible", L"True"), T(L"Hint"), B(L"ShowHint"), B(L"ParentShowHint", L"True"),
    N(L"Cursor", kCursors, L"crDefault"), N(L"Color", kColours, L"clBtnFace"), B(L"ParentColor", L"True"),
    N(L"Font.Charset", kCharsets, L"DEFAULT_CHARSET"), N(L"Font.Color", kColours, L"clWindowText"),
    I(L"Font.Height", L"-11"), T(L"Font.Name"), I(L"Font.Size", L"8"), S(L"Font.Style", kFontStyle),
    B(L"ParentFont", L"True"), E(L"HelpType", kHelpType, L"htContext"), T(L"HelpKeyword"), I(L"HelpContext"),
    Ref(L"PopupMenu"), I(L"Constraints.MinWidth"), I(L"Constraints.MinHeight"), I(L"Constraints.MaxWidth"),
    I(L"Constraints.MaxHeight"), B(L"AlignWithMargins"), Ev(L"OnClick"), Ev(L"OnDblClick"),
    Ev(L"OnMouseDown"), Ev(L"OnMouseUp"), Ev(L"OnMouseMove"), Ev(L"OnMouseEnter"), Ev(L"OnMouseLeave"),
};
// TabStop is off at this level; classes such as TCustomEdit and TButtonControl list it again with
// True, and the later entry wins in Tables.
constexpr TPropertyInfo kWinControlProps[] = {
    I(L"TabOrder", L"-1"), B(L"TabStop"), B(L"DoubleBuffered"), B(L"ParentDoubleBuffered", L"True"),
    B(L"Ctl3D", L"True"), B(L"ParentCtl3D", L"True"), B(L"ParentBackground", L"True"), Ev(L"OnEnter"),
    Ev(L"OnExit"), Ev(L"OnKeyDown"), Ev(L"OnKeyUp"), Ev(L"OnKeyPress"),
};
constexpr TPropertyInfo kGraphicControlProps[] = {B(L"Transparent")};
constexpr TPropertyInfo kCustomLabelProps[] = {
    T(L"Caption"), E(L"Alignment", kAlignment, L"taLeftJustify"), B(L"AutoSize", L"True"),
    E(L"Layout", kLayout, L"tlTop"), B(L"WordWrap"), Ref(L"FocusControl"), B(L"ShowAccelChar", L"True"),
};
constexpr TPropertyInfo kGlowLabelProps[] = {B(L"Glow"), I(L"GlowSize", L"10")};
// Color, ParentColor and TabStop repeat ancestors' entries to change their defaults: an edit
// starts with clWindow instead of taking its parent's colour.
constexpr TPropertyInfo kCustomEditProps[] = {
    I(L"MaxLength"), B(L"ReadOnly"), E(L"CharCase", kCharCase, L"ecNormal"), E(L"BorderStyle", kBorderStyle, L"bsSingle"),
    N(L"Color", kColours, L"clWindow"), B(L"ParentColor"), B(L"TabStop", L"True"), B(L"HideSelection", L"True"),
    Ev(L"OnChange"),
};
constexpr TPropertyInfo kEditProps[] = {T(L"Text"), T(L"PasswordChar"), B(L"AutoSelect", L"True"),
                                        B(L"AutoSize", L"True"), B(L"NumbersOnly"), T(L"TextHint")};
constexpr TPropertyInfo kMaskEditProps[] = {T(L"Text"), T(L"EditMask"), T(L"PasswordChar"),
                                            B(L"AutoSelect", L"True"), B(L"AutoSize", L"True")};
constexpr TPropertyInfo kCustomMemoProps[] = {
    P(L"Lines", K::StringList), E(L"ScrollBars", kScrollStyle, L"ssNone"), B(L"WordWrap", L"True"),
    B(L"WantReturns", L"True"), B(L"WantTabs"), E(L"Alignment", kAlignment, L"taLeftJustify"),
};
constexpr TPropertyInfo kRichEditProps[] = {B(L"PlainText"), B(L"HideScrollBars", L"True")};
constexpr TPropertyInfo kButtonControlProps[] = {T(L"Caption"), B(L"WordWrap"), B(L"TabStop", L"True"),
                                                 B(L"ParentColor", L"False")};
constexpr TPropertyInfo kButtonProps[] = {B(L"Default"), B(L"Cancel"), I(L"ModalResult"),
                                          B(L"ElevationRequired")};
constexpr TPropertyInfo kBitBtnProps[] = {
    P(L"Glyph.Data", K::Binary), E(L"Kind", kBitBtnKind, L"bkCustom"),
    E(L"Layout", kButtonLayout, L"blGlyphLeft"), I(L"Margin", L"-1"), I(L"Spacing", L"4"), I(L"NumGlyphs", L"1"),
};
// Checked and State are two independent texts in the model; setting one leaves the other as it
// was.
constexpr TPropertyInfo kCheckBoxProps[] = {
    B(L"Checked"), E(L"State", kCheckState, L"cbUnchecked"), B(L"AllowGrayed"),
    E(L"Alignment", kAlignment, L"taRightJustify"), B(L"Transparent"), B(L"HotTrack"),
};
constexpr TPropertyInfo kRadioButtonProps[] = {
    B(L"Checked"), E(L"Alignment", kAlignment, L"taRightJustify"), B(L"Transparent"), B(L"HotTrack"),
};
constexpr TPropertyInfo kCustomListBoxProps[] = {
    P(L"Items", K::StringList), I(L"ItemIndex", L"-1"), I(L"ItemHeight", L"13"), B(L"MultiSelect"),
    B(L"ExtendedSelect", L"True"), B(L"Sorted"), E(L"Style", kListStyle, L"lbStandard"), I(L"Columns"),
    B(L"IntegralHeight"), E(L"BorderStyle", kBorderStyle, L"bsSingle"), N(L"Color", kColours, L"clWindow"),
    B(L"ParentColor"), B(L"TabStop", L"True"),
};
constexpr TPropertyInfo kCheckListBoxProps[] = {B(L"AllowGrayed"), B(L"Flat", L"True"), Ev(L"OnClickCheck")};
constexpr TPropertyInfo kFileListBoxProps[] = {T(L"Directory"), P(L"Mask", K::String, L"*.*"),
                                               S(L"FileType", kFileType, L"[ftNormal]"), B(L"ShowGlyphs"),
                                               Ref(L"FileEdit"), Ev(L"OnChange")};
constexpr TPropertyInfo kDirectoryListBoxProps[] = {T(L"Directory"), Ref(L"DirLabel"), Ref(L"FileList"),
                                                    Ev(L"OnChange")};
constexpr TPropertyInfo kCustomComboProps[] = {
    P(L"Items", K::StringList), I(L"ItemIndex", L"-1"), T(L"Text"), B(L"Sorted"), I(L"DropDownCount", L"8"),
    I(L"MaxLength"), N(L"Color", kColours, L"clWindow"), B(L"ParentColor"), B(L"TabStop", L"True"),
    Ev(L"OnChange"),
};
constexpr TPropertyInfo kComboBoxProps[] = {E(L"Style", kComboStyle, L"csDropDown"),
                                            E(L"CharCase", kCharCase, L"ecNormal"), B(L"AutoComplete", L"True")};
constexpr TPropertyInfo kDriveComboProps[] = {T(L"Drive"), Ref(L"DirList"), E(L"TextCase", kTextCase, L"tcLowerCase")};
constexpr TPropertyInfo kFilterComboProps[] = {P(L"Filter", K::String, L"All files (*.*)|*.*"), Ref(L"FileList")};
constexpr TPropertyInfo kShellComboProps[] = {T(L"Path"), Ref(L"ShellTree"), Ref(L"ShellList")};
constexpr TPropertyInfo kGroupBoxProps[] = {T(L"Caption"), B(L"ParentBackground", L"True")};
constexpr TPropertyInfo kPanelProps[] = {
    T(L"Caption"), E(L"BevelInner", kPanelBevel, L"bvNone"), E(L"BevelOuter", kPanelBevel, L"bvRaised"),
    I(L"BevelWidth", L"1"), I(L"BorderWidth"), E(L"BorderStyle", kBorderStyle, L"bsNone"),
    E(L"Alignment", kAlignment, L"taCenter"), B(L"FullRepaint", L"True"), B(L"ShowCaption", L"True"),
    B(L"ParentColor", L"False"),
};
constexpr TPropertyInfo kScrollBoxProps[] = {E(L"BorderStyle", kBorderStyle, L"bsSingle"),
                                             B(L"AutoScroll", L"True")};
constexpr TPropertyInfo kImageProps[] = {P(L"Picture.Data", K::Binary), B(L"Stretch"), B(L"Center"),
                                         B(L"Proportional"), B(L"AutoSize"), B(L"IncrementalDisplay")};
constexpr TPropertyInfo kShapeProps[] = {
    E(L"Shape", kShapeType, L"stRectangle"), N(L"Brush.Color", kColours, L"clWhite"),
    E(L"Brush.Style", kBrushStyle, L"bsSolid"), N(L"Pen.Color", kColours, L"clBlack"),
    I(L"Pen.Width", L"1"), E(L"Pen.Style", kPenStyle, L"psSolid"),
};
constexpr TPropertyInfo kBevelProps[] = {E(L"Shape", kBevelShape, L"bsBox"),
                                         E(L"Style", kBevelStyle, L"bsLowered")};
constexpr TPropertyInfo kStaticTextProps[] = {
    T(L"Caption"), E(L"Alignment", kAlignment, L"taLeftJustify"), B(L"AutoSize", L"True"),
    E(L"BorderStyle", kStaticBorder, L"sbsNone"), Ref(L"FocusControl"), B(L"ShowAccelChar", L"True"),
    B(L"Transparent", L"True"),
};
constexpr TPropertyInfo kGaugeProps[] = {
    E(L"Kind", kGaugeKind, L"gkHorizontalBar"), I(L"MinValue"), I(L"MaxValue", L"100"), I(L"Progress"),
    B(L"ShowText", L"True"), N(L"ForeColor", kColours, L"clBlack"), N(L"BackColor", kColours, L"clWhite"),
    E(L"BorderStyle", kBorderStyle, L"bsSingle"),
};
constexpr TPropertyInfo kSpeedButtonProps[] = {
    T(L"Caption"), P(L"Glyph.Data", K::Binary), B(L"Flat"), B(L"Down"), I(L"GroupIndex"), B(L"AllowAllUp"),
    E(L"Layout", kButtonLayout, L"blGlyphLeft"), I(L"Margin", L"-1"), I(L"Spacing", L"4"), I(L"NumGlyphs", L"1"),
};
constexpr TPropertyInfo kPageControlProps[] = {
    Ref(L"ActivePage"), B(L"MultiLine"), E(L"TabPosition", kTabPosition, L"tpTop"),
    E(L"Style", kTabStyle, L"tsTabs"), I(L"TabHeight"), I(L"TabWidth"), B(L"HotTrack"), Ev(L"OnChange"),
    B(L"TabStop", L"True"),
};
constexpr TPropertyInfo kTabSheetProps[] = {T(L"Caption"), B(L"TabVisible", L"True"), I(L"ImageIndex"),
                                            I(L"PageIndex")};
constexpr TPropertyInfo kTrackBarProps[] = {
    I(L"Min"), I(L"Max", L"10"), I(L"Position"), I(L"Frequency", L"1"),
    E(L"Orientation", kTrackOrientation, L"trHorizontal"), E(L"TickStyle", kTickStyle, L"tsAuto"),
    E(L"TickMarks", kTickMarks, L"tmBottomRight"), I(L"PageSize", L"2"), I(L"LineSize", L"1"), I(L"SelStart"),
    I(L"SelEnd"), B(L"ShowSelRange", L"True"), B(L"SliderVisible", L"True"), B(L"TabStop", L"True"),
    Ev(L"OnChange"),
};
// The default clDefault has the value 0x20000000. Its top byte is not the system colour mark, so
// it is neither a plain RGB value nor a COLOR_ index, and code that paints with these properties
// has to test for it.
constexpr TPropertyInfo kProgressBarProps[] = {
    I(L"Min"), I(L"Max", L"100"), I(L"Position"), I(L"Step", L"10"), B(L"Smooth"),
    E(L"Orientation", kProgressOrientation, L"pbHorizontal"), E(L"Style", kProgressStyle, L"pbstNormal"),
    E(L"State", kProgressState, L"pbsNormal"), N(L"BarColor", kColours, L"clDefault"),
    N(L"BackgroundColor", kColours, L"clDefault"), I(L"MarqueeInterval", L"10"),
};
constexpr TPropertyInfo kUpDownProps[] = {
    I(L"Min"), I(L"Max", L"100"), I(L"Position"), I(L"Increment", L"1"), Ref(L"Associate"),
    E(L"Orientation", kUpDownOrientation, L"udVertical"), E(L"AlignButton", kUpDownAlign, L"udRight"),
    B(L"ArrowKeys", L"True"), B(L"Thousands", L"True"), B(L"Wrap"), Ev(L"OnChanging"),
};
constexpr TPropertyInfo kAnimateProps[] = {
    E(L"CommonAVI", kCommonAvi, L"aviNone"), B(L"Active"), B(L"Center", L"True"), T(L"FileName"),
    I(L"Repetitions"), I(L"StartFrame", L"1"), I(L"StopFrame"), B(L"Transparent", L"True"), B(L"Timers"),
};
// Items.NodeData and Items.Data are both accepted as separate binary properties; a form that
// stores one leaves the other empty.
constexpr TPropertyInfo kTreeViewProps[] = {
    B(L"ShowLines", L"True"), B(L"ShowRoot", L"True"), B(L"ShowButtons", L"True"), B(L"ReadOnly"),
    B(L"HideSelection", L"True"), B(L"RowSelect"), I(L"Indent", L"19"), E(L"BorderStyle", kBorderStyle, L"bsSingle"),
    B(L"AutoExpand"), P(L"Items.NodeData", K::Binary), P(L"Items.Data", K::Binary),
    N(L"Color", kColours, L"clWindow"), B(L"ParentColor"), B(L"TabStop", L"True"), Ev(L"OnChange"),
};
constexpr TPropertyInfo kShellTreeProps[] = {T(L"Path"), B(L"ShowHidden"), Ref(L"ShellList"), Ref(L"ShellCombo")};
// Columns is a collection, whose contents the model does not keep: FromTree marks it as stored and
// Convert refuses to set it. The Columns of the list boxes is a plain integer and unrelated to
// this one.
constexpr TPropertyInfo kShellListProps[] = {T(L"Path"), E(L"ViewStyle", kViewStyle, L"vsReport"),
                                             B(L"MultiSelect"), P(L"Columns", K::Collection), B(L"ShowHidden"),
                                             Ev(L"OnChange"), Ev(L"OnFolderChanged")};
constexpr TPropertyInfo kHtmlViewerProps[] = {
    N(L"DefBackground", kColours, L"clWindow"), T(L"DefFontName"), I(L"DefFontSize", L"12"),
    N(L"DefFontColor", kColours, L"clBtnText"), N(L"DefHotSpotColor", kColours, L"clBlue"),
    E(L"BorderStyle", kBorderStyle, L"bsSingle"), E(L"ScrollBars", kScrollStyle, L"ssBoth"),
    Ev(L"OnHotSpotClick"), Ev(L"OnMetaRefresh"), B(L"TabStop", L"True"),
};
constexpr TPropertyInfo kFlashFrameProps[] = {T(L"Movie"), P(L"FrameRate", K::Float, L"0"),
                                              P(L"Zoom", K::Float, L"0"), P(L"Scale", K::Float, L"0"),
                                              B(L"Playing"), B(L"Loop"), B(L"AutoSize"),
                                              B(L"AutoRegisterFlash", L"True"), B(L"AutoScale", L"True")};
constexpr TPropertyInfo kRzBmpButtonProps[] = {
    T(L"Caption"), P(L"Bitmaps.Up.Data", K::Binary), P(L"Bitmaps.Down.Data", K::Binary),
    P(L"Bitmaps.Disabled.Data", K::Binary), P(L"Bitmaps.Hot.Data", K::Binary), B(L"TabStop", L"True"),
};
// Left and Top are listed here because the class derives from TComponent and so inherits none of
// TControl's properties.
constexpr TPropertyInfo kVistaGlassProps[] = {
    I(L"Left"), I(L"Top"), I(L"GlassBottom"), I(L"GlassTop"), I(L"GlassLeft"), I(L"GlassRight"),
    B(L"GlassEnabled"), B(L"SheetofGlass"),
};
constexpr TPropertyInfo kPngImageProps[] = {P(L"PngImage.Data", K::Binary)};
constexpr TPropertyInfo kPngButtonProps[] = {P(L"PngImage.Data", K::Binary), P(L"PngImageDisabled.Data", K::Binary),
                                             P(L"PngImageDown.Data", K::Binary), P(L"PngImageHot.Data", K::Binary),
                                             B(L"TabStop", L"True")};
// The form descends from TWinControl, so it has Width and Height besides ClientWidth and
// ClientHeight, and the model does not compute one pair from the other. ParentFont is turned off,
// as the root has no parent in the model to take a font from.
constexpr TPropertyInfo kFormProps[] = {
    T(L"Caption"), I(L"ClientWidth"), I(L"ClientHeight"), E(L"BorderStyle", kFormBorderStyle, L"bsSizeable"),
    S(L"BorderIcons", kBorderIcons, L"[biSystemMenu,biMinimize,biMaximize]"),
    E(L"Position", kPosition, L"poDefaultPosOnly"), E(L"WindowState", kWindowState, L"wsNormal"),
    B(L"KeyPreview"), B(L"OldCreateOrder"), I(L"PixelsPerInch", L"96"), I(L"TextHeight", L"13"),
    B(L"Scaled", L"True"), B(L"AutoScroll"), T(L"HelpFile"), P(L"Icon.Data", K::Binary),
    B(L"GlassFrame.Enabled"), I(L"GlassFrame.Left"), I(L"GlassFrame.Top"), I(L"GlassFrame.Right"),
    I(L"GlassFrame.Bottom"), B(L"GlassFrame.SheetOfGlass"), B(L"ParentFont", L"False"),
    Ev(L"OnCreate"), Ev(L"OnShow"), Ev(L"OnCloseQuery"), Ev(L"OnCanResize"), Ev(L"OnDestroy"), Ev(L"OnHelp"),
    Ev(L"OnPaint"), Ev(L"OnActivate"), Ev(L"OnClose"),
};

// Order matters at both ends: the first kFirstRegistered entries are base classes that a form file
// cannot use, the last is the form, and those between are what a child object may be. Parents are
// found by name and not by position, so TAeroBackButton can stand before its parent
// TAeroPngButton. A parent name missing from the table ends the chain silently, and the class
// would lose its inherited properties, Name at index 0 among them.
constexpr TClassInfo kClasses[] = {
    {L"TComponent", nullptr, kComponentProps},
    {L"TControl", L"TComponent", kControlProps},
    {L"TGraphicControl", L"TControl", kGraphicControlProps},
    {L"TWinControl", L"TControl", kWinControlProps},
    {L"TCustomControl", L"TWinControl", {}},
    {L"TCustomLabel", L"TGraphicControl", kCustomLabelProps},
    {L"TCustomEdit", L"TWinControl", kCustomEditProps},
    {L"TCustomMemo", L"TCustomEdit", kCustomMemoProps},
    {L"TButtonControl", L"TWinControl", kButtonControlProps},
    {L"TCustomListBox", L"TWinControl", kCustomListBoxProps},
    {L"TCustomComboBox", L"TWinControl", kCustomComboProps},
    // The registered classes.
    {L"TLabel", L"TCustomLabel", {}},
    {L"TEdit", L"TCustomEdit", kEditProps},
    {L"TMemo", L"TCustomMemo", {}},
    {L"TButton", L"TButtonControl", kButtonProps},
    {L"TRzCheckBox", L"TButtonControl", kCheckBoxProps},
    {L"TRzRadioButton", L"TButtonControl", kRadioButtonProps},
    {L"TListBox", L"TCustomListBox", {}},
    {L"TComboBox", L"TCustomComboBox", kComboBoxProps},
    {L"TGroupBox", L"TCustomControl", kGroupBoxProps},
    {L"TPanel", L"TCustomControl", kPanelProps},
    {L"TBitBtn", L"TButton", kBitBtnProps},
    {L"TSpeedButton", L"TGraphicControl", kSpeedButtonProps},
    {L"TMaskEdit", L"TCustomEdit", kMaskEditProps},
    {L"TImage", L"TGraphicControl", kImageProps},
    {L"TShape", L"TGraphicControl", kShapeProps},
    {L"TBevel", L"TGraphicControl", kBevelProps},
    {L"TStaticText", L"TWinControl", kStaticTextProps},
    {L"TGauge", L"TGraphicControl", kGaugeProps},
    {L"TPageControl", L"TWinControl", kPageControlProps},
    {L"TTabSheet", L"TWinControl", kTabSheetProps},
    {L"TRichEdit", L"TCustomMemo", kRichEditProps},
    {L"TTrackBar", L"TWinControl", kTrackBarProps},
    {L"TProgressBar", L"TWinControl", kProgressBarProps},
    {L"TUpDown", L"TWinControl", kUpDownProps},
    {L"TAnimate", L"TWinControl", kAnimateProps},
    {L"TCheckListBox", L"TCustomListBox", kCheckListBoxProps},
    {L"TTreeView", L"TWinControl", kTreeViewProps},
    {L"THtmlViewer", L"TCustomControl", kHtmlViewerProps},
    {L"TFileListBox", L"TCustomListBox", kFileListBoxProps},
    {L"TDirectoryListBox", L"TCustomListBox", kDirectoryListBoxProps},
    {L"TDriveComboBox", L"TCustomComboBox", kDriveComboProps},
    {L"TFilterComboBox", L"TCustomComboBox", kFilterComboProps},
    {L"TPTShellTree", L"TWinControl", kShellTreeProps},
    {L"TPTShellList", L"TWinControl", kShellListProps},
    {L"TPTShellCombo", L"TCustomComboBox", kShellComboProps},
    {L"TFlashFrame", L"TCustomControl", kFlashFrameProps},
    {L"TRzFormShape", L"TImage", {}},
    {L"TRzBmpButton", L"TCustomControl", kRzBmpButtonProps},
    {L"TVistaGlass", L"TComponent", kVistaGlassProps},
    {L"TGlowLabel", L"TCustomLabel", kGlowLabelProps},
    {L"TAeroButton", L"TButton", {}},
    {L"TAeroPngImage", L"TGraphicControl", kPngImageProps},
    {L"TAeroBackButton", L"TAeroPngButton", {}},
    {L"TAeroPngButton", L"TCustomControl", kPngButtonProps},
    {L"TScrollBox", L"TWinControl", kScrollBoxProps},
    {L"TPoolTemplate", L"TWinControl", kFormProps},
};
// The number of base classes from TComponent to TCustomComboBox. A new base class goes above
// TLabel and raises this by one; if it were left at 11, TCustomComboBox would become registered,
// the count would be 46 and the assertion below would stop the build.
constexpr size_t kFirstRegistered = 11;
constexpr size_t kFormClass = std::size(kClasses) - 1;
// The form is the entry at index 56, and 56 - 11 gives 45.
constexpr size_t kRegisteredCount = kFormClass - kFirstRegistered;
static_assert(kRegisteredCount == 45, "the dialog files may hold 45 control classes");

// Property names folded to lower case (they are ASCII) for the look-up by name.
std::wstring Folded(std::wstring_view name) {
  std::wstring out(name);
  // Letters beyond ASCII pass unchanged, so a name containing them finds no entry in the index.
  for (auto& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

// Filled by Tables and constant afterwards. The map keys are addresses of kClasses entries, so a
// copy of a TClassInfo finds nothing here.
struct TClassTables {
  std::vector<const TClassInfo*> Registered;
  // The merged list of a class, root class first. A component's Values and Stored use the same
  // positions.
  std::map<const TClassInfo*, std::vector<const TPropertyInfo*>> Properties;
  // Every property look-up by name goes through here: forms ask thousands of them.
  std::map<const TClassInfo*, std::unordered_map<std::wstring, int>> Index;
};

// A linear scan, which InheritsFrom repeats for each step up the chain. Returns nullptr for an
// unknown name.
const TClassInfo* FindInTable(const wchar_t* name) {
  for (const auto& cls : kClasses)
    if (SameText(cls.Name, name)) return &cls;
  return nullptr;
}

// A function-local static: built at the first call, with concurrent first calls waiting until it
// is complete. Since it does not change later, the spans and references handed out from it stay
// valid and can be read without a lock.
const TClassTables& Tables() {
  static const TClassTables tables = [] {
    TClassTables t;
    for (size_t i = kFirstRegistered; i < kFormClass; ++i) t.Registered.push_back(&kClasses[i]);
    for (const auto& cls : kClasses) {
      std::vector<const TClassInfo*> chain;
      // Collected from the class up to the root and walked backwards below, so that ancestors'
      // properties come first. For TEdit the list starts with Name at 0 and Tag at 1 from
      // TComponent, then Left at 2 from TControl.
      for (const TClassInfo* c = &cls; c; c = c->Parent ? FindInTable(c->Parent) : nullptr) chain.push_back(c);
      auto& list = t.Properties[&cls];
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& p : (*it)->Properties) {
          // A descendant's entry replaces its ancestor's (a different default or identifier set).
          auto same = std::find_if(list.begin(), list.end(), [&](const TPropertyInfo* q) { return SameText(q->Name, p.Name); });
          // Replacing in place keeps inherited positions. Color sits at 14 in TControl's list, and
          // TCustomEdit's entry with the default clWindow takes that same slot, so TEdit has one
          // Color, still at 14.
          if (same != list.end()) *same = &p;
          else list.push_back(&p);
        }
      auto& index = t.Index[&cls];
      for (size_t i = 0; i < list.size(); ++i) index.emplace(Folded(list[i]->Name), static_cast<int>(i));
    }
    return t;
  }();
  return tables;
}

// Does not return, so callers can go on to use an index or number after the failed check without
// another branch. They pass the text as it was given, before trimming, for the message.
[[noreturn]] void Invalid(const std::wstring& text, const TPropertyInfo& info) {
  throw EFormPropertyError(L"Invalid property value '" + text + L"' for " + info.Name);
}

// Takes one number with an optional sign, in decimal or after $ or 0x, with blanks allowed around
// it. On failure it returns false and leaves out untouched. A successful result lies in the
// int32_t range, which callers rely on when they narrow it.
bool ParseInt(const std::wstring& raw, int64_t& out) {
  std::wstring text = raw;
  while (!text.empty() && iswspace(text.front())) text.erase(0, 1);
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  int base = 10;
  if (i < text.size() && text[i] == L'$') base = 16, ++i;
  else if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) base = 16, i += 2;
  // Ends an empty or blank text here, and also a lone sign, $ or 0x without digits.
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = iswdigit(text[i]) ? text[i] - L'0'
                : (base == 16 && iswxdigit(text[i])) ? (towlower(text[i]) - L'a' + 10) : -1;
    if (digit < 0) return false;
    value = value * base + digit;
    // Tested after each digit, so value is at most 0xFFFFFFFF before the next multiplication and
    // the 64-bit arithmetic cannot wrap, however long the text is.
    if (value > 0xFFFFFFFFull) return false;
  }
  // Hexadecimal texts are 32-bit patterns ($FF000000 is a system colour).
  int64_t v = base == 16 ? static_cast<int32_t>(static_cast<uint32_t>(value)) : static_cast<int64_t>(value);
  // The sign applies after the bit pattern was read: $FFFFFFFF is -1, and -$FFFFFFFF is 1.
  if (negative) v = -v;
  // Decimal 4294967295 gets through the loop but fails here. -2147483648 passes, because it is
  // negated in 64 bits before the range is tested.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = v;
  return true;
}

// A text of blanks alone gives an empty text, as b reaches e in the first loop.
std::wstring Trimmed(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && iswspace(text[b])) ++b;
  while (e > b && iswspace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The form that component and handler names must have: Button1 and _x pass, while 1Button,
// Panel.Left and an empty text do not.
bool IsName(const std::wstring& text) {
  if (text.empty() || !(iswalpha(text[0]) || text[0] == L'_')) return false;
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return iswalnum(c) || c == L'_'; });
}

// The position doubles as the enumeration's number; -1 means that the text names nothing in the
// list.
int IdentifierIndex(std::span<const wchar_t* const> ids, const std::wstring& text) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (SameText(ids[i], text)) return static_cast<int>(i);
  return -1;
}

// The way back from number to name: 255 gives clRed, while 1193046 (0x123456) has no name and
// stays decimal text. A value given as a number and the same value given by name thus end as one
// text.
std::wstring NamedText(std::span<const TNamedValue> names, int32_t value) {
  for (const auto& n : names)
    if (n.Value == value) return n.Name;
  return std::to_wstring(value);
}

} // namespace

const TClassInfo* FindClassInfo(const std::wstring& name) { return FindInTable(name.c_str()); }

// A view into the static tables that leaves out the base classes and the form class.
std::span<const TClassInfo* const> RegisteredControlClasses() { return Tables().Registered; }

const TClassInfo& FormClassInfo() { return kClasses[kFormClass]; }

// A class counts as its own descendant. TBitBtn answers true for TBitBtn, TButton, TButtonControl,
// TWinControl, TControl and TComponent.
bool InheritsFrom(const TClassInfo& cls, const wchar_t* base) {
  for (const TClassInfo* c = &cls; c; c = c->Parent ? FindInTable(c->Parent) : nullptr)
    if (SameText(c->Name, base)) return true;
  return false;
}

// The class must be an entry of the table itself, since the key is its address; for another object
// the look-up throws std::out_of_range.
std::span<const TPropertyInfo* const> ClassProperties(const TClassInfo& cls) { return Tables().Properties.at(&cls); }

// Returns the position in ClassProperties, or -1 when the class has no such property. The whole
// name is tried first and the suffix rule comes after it.
int FindPropertyIndex(const TClassInfo& cls, const std::wstring& name) {
  auto props = ClassProperties(cls);
  const auto& index = Tables().Index.at(&cls);
  auto found = index.find(Folded(name));
  if (found != index.end()) return found->second;
  // String lists are stored with their ".Strings" suffix.
  static const std::wstring kStrings = L".Strings";
  // Lines.Strings has 13 characters; without the last 8 it is Lines, which is accepted because it
  // is a string list. Caption.Strings stays unknown, as Caption is of another kind. The strict
  // size test keeps a bare .Strings from becoming a look-up of an empty name.
  if (name.size() > kStrings.size() && SameText(name.substr(name.size() - kStrings.size()), kStrings)) {
    int i = FindPropertyIndex(cls, name.substr(0, name.size() - kStrings.size()));
    if (i >= 0 && props[i]->Kind == TPropertyKind::StringList) return i;
  }
  return -1;
}

std::wstring ColourText(int32_t colour) { return NamedText(kColours, colour); }

// The inverse of ColourText, which also takes numbers in the forms ParseInt reads. An empty text
// or an unknown name raises EFormPropertyError.
int32_t ColourValue(const std::wstring& text) {
  // Serves the error message alone: Invalid needs a property to name.
  static constexpr TPropertyInfo kColour = N(L"Color", kColours, L"clBlack");
  std::wstring t = Trimmed(text);
  for (const auto& n : kColours)
    if (SameText(n.Name, t)) return n.Value;
  int64_t v = 0;
  if (!ParseInt(t, v)) Invalid(text, kColour);
  return static_cast<int32_t>(v);
}

// Adds the components depth first, so that a component's Index is its position in components_ and
// a parent comes before its children. An unknown property is logged and skipped; an unknown class
// or a value that cannot be converted raises EFormStreamError, and no model is returned.
TFormModel TFormModel::FromTree(const TFormObject& root, const std::function<void(const std::wstring&)>& debugLog) {
  TFormModel model;
  // Set before the walk, which already logs the properties it skips.
  model.DebugLog = debugLog;
  auto add = [&](auto& self, const TFormObject& object, int parent) -> void {
    // The root gets the form class whatever class name the tree gives it; the names of child
    // objects are looked up.
    const TClassInfo* cls = parent < 0 ? &FormClassInfo() : FindClassInfo(object.ClassName);
    // FindClassInfo also finds base classes such as TControl and the form class itself, so a child
    // is checked against the registered classes as well.
    if (!cls || (parent >= 0 && (cls == &FormClassInfo() || !InheritsFrom(*cls, L"TComponent") ||
                                 std::find(RegisteredControlClasses().begin(), RegisteredControlClasses().end(), cls) ==
                                     RegisteredControlClasses().end())))
      throw EFormStreamError(L"Class " + object.ClassName + L" not found");
    TComponent c;
    c.Class = cls;
    c.Name = object.Name;
    c.Index = model.Count();
    c.Parent = parent;
    // One text per property, in the order of ClassProperties. This lets an index from
    // FindPropertyIndex address Values and Stored directly.
    for (const TPropertyInfo* p : ClassProperties(*cls)) c.Values.push_back(p->Default);
    c.Stored.assign(c.Values.size(), false);
    int index = c.Index;
    // The component must be in the vector before its properties are read, because SetAt works on
    // it there. From here on it is reached by index: adding children can reallocate components_
    // and would leave a reference dangling.
    model.components_.push_back(std::move(c));
    // Replaces the empty default so that Values[0] and Name agree. This goes past SetAt, so the
    // name is not checked here and not marked as stored.
    model.components_[index].Values[0] = object.Name;
    for (const TFormProperty& prop : object.Properties) {
      int p = FindPropertyIndex(*cls, prop.Name);
      if (p < 0) {
        model.Log(L"Form " + root.Name + L": " + object.Name + L" (" + object.ClassName + L") has no property " +
                  prop.Name + L"; skipped");
        continue;
      }
      const TPropertyInfo& info = *ClassProperties(*cls)[p];
      if (info.Kind == TPropertyKind::Collection) {
        model.components_[index].Stored[p] = true;
        continue;
      }
      std::wstring text = FormValueText(prop.Value);
      // References are resolved once the whole form is read.
      if (info.Kind == TPropertyKind::Component) {
        // Kept as written. Convert would search the components read so far and refuse a reference
        // to one that comes later in the tree.
        model.components_[index].Values[p] = text;
        model.components_[index].Stored[p] = true;
        continue;
      }
      try {
        model.SetAt(index, p, text, false);
      } catch (const EFormPropertyError& e) {
        // Puts the component and property in front of the message and changes the type, so that a
        // bad value reaches the caller as the same exception as an unknown class.
        throw EFormStreamError(object.Name + L"." + prop.Name + L": " + e.Message());
      }
    }
    for (const TFormObject& child : object.Children) self(self, child, index);
  };
  add(add, root, -1);
  return model;
}

// An empty name is refused first, as it would otherwise match the first unnamed component. When
// names are equal, the component that comes first in the tree wins.
int TFormModel::Find(const std::wstring& name) const {
  if (name.empty()) return -1;
  for (const auto& c : components_)
    if (SameText(c.Name, name)) return c.Index;
  return -1;
}

// Gives direct children, not deeper ones, in tree order. For -1 it gives the root, whose Parent is
// -1.
std::vector<int> TFormModel::Children(int index) const {
  std::vector<int> out;
  for (const auto& c : components_)
    if (c.Parent == index) out.push_back(c.Index);
  return out;
}

void TFormModel::Log(const std::wstring& line) const {
  if (DebugLog) DebugLog(line);
}

namespace {

// A set's text with its elements in declaration order; raises for an unknown element.
std::wstring SetText(const TPropertyInfo& info, const std::wstring& text) {
  std::wstring body = Trimmed(text);
  if (body.size() < 2 || body.front() != L'[' || body.back() != L']') Invalid(text, info);
  body = body.substr(1, body.size() - 2);
  // One flag per identifier: a repeated element counts once, and the result follows the list's
  // order. [akTop, akLeft, akTop] becomes [akLeft,akTop], so two spellings of the same set compare
  // equal in SetAt.
  std::vector<bool> in(info.Identifiers.size());
  size_t start = 0;
  // The body does not change inside the loop; the condition is there to let an empty set through,
  // and the break after the last element ends the loop. A trailing comma leaves an empty last
  // element, which is refused like an unknown one.
  while (!Trimmed(body).empty()) {
    size_t comma = body.find(L',', start);
    std::wstring element = Trimmed(body.substr(start, comma == std::wstring::npos ? comma : comma - start));
    int i = IdentifierIndex(info.Identifiers, element);
    if (i < 0) Invalid(text, info);
    in[i] = true;
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  std::wstring out = L"[";
  // The text already holds the opening bracket, so a size above 1 means that an element was
  // written and a comma is due.
  for (size_t i = 0; i < in.size(); ++i)
    if (in[i]) out += (out.size() > 1 ? L"," : L"") + std::wstring(info.Identifiers[i]);
  return out + L"]";
}

// A value of the stream's kind, read from its text and written back.
std::wstring Normalised(TFormValueKind kind, const std::wstring& text) {
  TFormValue v;
  // Set before the text is read, as the kind is what tells SetFormValueText how to read it.
  v.Kind = kind;
  SetFormValueText(v, text);
  return FormValueText(v);
}

} // namespace

// Gives an accepted text its one canonical spelling and does not change the model; a refused text
// raises EFormPropertyError. SetAt depends on this to notice unchanged values, and Integer and
// Boolean depend on it to compare exactly.
std::wstring TFormModel::Convert(const TPropertyInfo& info, const std::wstring& text) const {
  int64_t n = 0;
  switch (info.Kind) {
  case TPropertyKind::Integer:
    if (!ParseInt(text, n)) throw EFormPropertyError(L"'" + text + L"' is not a valid integer value");
    // The number is written back in plain decimal: $10 becomes 16 and +5 becomes 5.
    return std::to_wstring(n);
  case TPropertyKind::Boolean: {
    static constexpr const wchar_t* kBool[] = {L"False", L"True"};
    int i = IdentifierIndex(kBool, Trimmed(text));
    if (i < 0) Invalid(text, info);
    return kBool[i];
  }
  case TPropertyKind::Enumeration: {
    int i = IdentifierIndex(info.Identifiers, Trimmed(text));
    if (i < 0) Invalid(text, info);
    return info.Identifiers[i];
  }
  case TPropertyKind::Set:
    return SetText(info, text);
  case TPropertyKind::NamedInteger: {
    // Names are tried before numbers, and a number that has a name takes it: in a colour property
    // clRed, 255 and $0000FF all end as clRed.
    std::wstring t = Trimmed(text);
    for (const auto& name : info.Names)
      if (SameText(name.Name, t)) return name.Name;
    if (!ParseInt(t, n)) Invalid(text, info);
    return NamedText(info.Names, static_cast<int32_t>(n));
  }
  case TPropertyKind::Float:
    return Normalised(TFormValueKind::Double, text);
  case TPropertyKind::String:
    // Kept to the character, with blanks at the ends, unlike the kinds that are trimmed.
    return text;
  case TPropertyKind::StringList:
    return Normalised(TFormValueKind::List, text);
  case TPropertyKind::Component: {
    std::wstring t = Trimmed(text);
    // An empty text clears the reference. Any other text must name a component that is in the
    // model at this moment, and the result takes that component's own spelling.
    if (t.empty()) return t;
    int i = Find(t);
    if (i < 0) Invalid(text, info);
    return components_[i].Name;
  }
  case TPropertyKind::Event: {
    std::wstring t = Trimmed(text);
    // Checks the form of the name; the model has no list of handlers to look it up in. An empty
    // text removes the handler.
    if (!t.empty() && !IsName(t)) Invalid(text, info);
    return t;
  }
  case TPropertyKind::Binary:
    return Normalised(TFormValueKind::Binary, text);
  case TPropertyKind::Collection:
    // Goes on to the throw after the switch, as this kind has no text form.
    break;
  }
  throw EFormPropertyError(std::wstring(L"The property ") + info.Name + L" cannot be set from text");
}

// The property index must belong to this component's class; it is not checked here, while the
// component index is checked by at. Returns true when the stored text changed. Conversion and the
// name check come before the first write, so a refused text leaves the component as it was.
bool TFormModel::SetAt(int index, int property, const std::wstring& text, bool notify) {
  TComponent& c = components_.at(index);
  const TPropertyInfo& info = *ClassProperties(*c.Class)[property];
  std::wstring value = Convert(info, text);
  // An empty name is allowed, but Find can no longer reach the component by name.
  if (property == 0 && !value.empty() && !IsName(value)) Invalid(text, info);
  // Marked before the comparison, so a property given explicitly with its default value counts as
  // stored.
  c.Stored[property] = true;
  if (c.Values[property] == value) return false;
  c.Values[property] = std::move(value);
  if (property == 0) c.Name = c.Values[0];
  // Comes last, when the value and the name are in place, so a listener reads the new state. An
  // unchanged value has already returned above, so a listener that sets the same value again does
  // not start a loop.
  if (notify && OnChanged) OnChanged(index, property);
  return true;
}

// An unknown component is logged and reads as an empty text, which the caller cannot tell from a
// property that is empty.
std::wstring TFormModel::GetComponentProperty(const std::wstring& component, const std::wstring& property) const {
  int index = Find(component);
  if (index < 0) {
    Log(L"No component " + component + L" to read " + property + L" from");
    return {};
  }
  return Get(index, property);
}

// An unknown component or property is logged and ignored, but a text the property cannot take
// still raises EFormPropertyError out of Set.
void TFormModel::SetComponentProperty(const std::wstring& component, const std::wstring& property,
                                      const std::wstring& text) {
  int index = Find(component);
  if (index < 0) {
    Log(L"No component " + component + L" to set " + property + L" on");
    return;
  }
  Set(index, property, text);
}

std::wstring TFormModel::Get(int index, const std::wstring& property) const {
  const TComponent& c = components_.at(index);
  int p = FindPropertyIndex(*c.Class, property);
  if (p < 0) {
    Log(c.Name + L" (" + c.Class->Name + L") has no property " + property);
    return {};
  }
  return c.Values[p];
}

// False means either an unchanged value or an unknown property; a text that cannot be converted
// raises instead.
bool TFormModel::Set(int index, const std::wstring& property, const std::wstring& text) {
  const TComponent& c = components_.at(index);
  int p = FindPropertyIndex(*c.Class, property);
  if (p < 0) {
    Log(c.Name + L" (" + c.Class->Name + L") has no property " + property + L"; nothing set");
    return false;
  }
  return SetAt(index, p, text, true);
}

// Writes a value without calling OnChanged. An unknown property is passed over without a log line,
// but the text is converted as in Set and can raise.
void TFormModel::Store(int index, const std::wstring& property, const std::wstring& text) {
  const TComponent& c = components_.at(index);
  int p = FindPropertyIndex(*c.Class, property);
  if (p >= 0) SetAt(index, p, text, false);
}

// Tells a value that was given from an untouched default, even where the two are equal. An unknown
// property answers false.
bool TFormModel::IsStored(int index, const std::wstring& property) const {
  const TComponent& c = components_.at(index);
  int p = FindPropertyIndex(*c.Class, property);
  return p >= 0 && c.Stored[p];
}

// Gives a number for several kinds: clBtnFace reads as -16777201, alClient as 5, an integer as
// itself. An unknown property gives 0 without a log line, and so does a text that is no number,
// which includes True and False.
int64_t TFormModel::Integer(int index, const std::wstring& property) const {
  const TComponent& c = components_.at(index);
  int p = FindPropertyIndex(*c.Class, property);
  if (p < 0) return 0;
  const TPropertyInfo& info = *ClassProperties(*c.Class)[p];
  std::wstring text = c.Values[p];
  // Exact comparison is enough, since Convert stores the table's own spelling. A value without a
  // name finds no match and goes on to ParseInt as decimal text.
  if (info.Kind == TPropertyKind::NamedInteger)
    for (const auto& n : info.Names)
      if (text == n.Name) return n.Value;
  if (info.Kind == TPropertyKind::Enumeration) return IdentifierIndex(info.Identifiers, text);
  int64_t n = 0;
  return ParseInt(text, n) ? n : 0;
}

// Matches the one spelling Convert writes for true. An unknown property reads as false, after Get
// has logged it.
bool TFormModel::Boolean(int index, const std::wstring& property) const { return Get(index, property) == L"True"; }

std::vector<std::wstring> TFormModel::Lines(int index, const std::wstring& property) const {
  std::wstring text = Get(index, property);
  std::vector<std::wstring> lines;
  // Without this test an empty text would give one empty line instead of no lines.
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(L"\r\n", start);
    // Two words with one CR LF between them give two lines, and a text that ends in CR LF gives an
    // empty last line. A line feed on its own does not split.
    lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

std::string TFormModel::Bytes(int index, const std::wstring& property) const {
  TFormValue v;
  v.Kind = TFormValueKind::Binary;
  // The model keeps binary data as text, so the bytes are decoded anew at each call; a caller that
  // needs them often should keep the result.
  SetFormValueText(v, Get(index, property));
  return v.Bytes;
}
