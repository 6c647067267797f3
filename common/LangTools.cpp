/*
 * Translates texts and component trees from an XML language file and can put the original English
 * back. The manager holds one current locale, either the neutral one or one read from a file, and
 * builds both on its neutral cache. The file locale records a property's value there before
 * overwriting it; the neutral locale later writes the recorded values back. Loading a locale
 * changes no component by itself: TranslateComponent has to be called afterwards. The global
 * TranslateString falls back to English while there is no manager, and the size formatters take
 * their unit texts through it.
 */
#include "common/LangTools.h"

#include <QFileInfo>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/Format.h"
#include "common/Streams.h"
#include "common/TextCompare.h"

namespace {

// Null until the first LocaleManager() call and again after FreeLocaleManager(), so readers have
// to test it.
TLocaleManager* GLocaleManager = nullptr;

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Drops trailing blanks and control characters (code units up to U+0020).
QString TrimRight(const QString& text) {
  qsizetype n = text.size();
  while (n > 0 && text[n - 1].unicode() <= 32) --n;
  return text.left(n);
}

void CheckID(const QString& AID) { ORV_ASSERT_MSG(!AID.isEmpty(), QStringLiteral("ID is empty")); }

// The English text of a translation identifier, as it is shown.
QString EnglishText(const QString& AID, const QString& ADefault) {
  // The ID is checked although English does not need it, so a missing one shows up without a
  // language file too.
  CheckID(AID);
  return TrimRight(ADefault);
}

// The element name without a namespace prefix.
QString LocalName(const pugi::xml_node& node) {
  const char* name = node.name();
  const char* colon = std::strrchr(name, ':');
  return Utf8(colon ? colon + 1 : name);
}

bool HasChildElements(const pugi::xml_node& node) {
  for (const pugi::xml_node& child : node.children())
    if (child.type() == pugi::node_element) return true;
  return false;
}

// The text and CDATA children of an element, joined.
QString TextContent(const pugi::xml_node& element) {
  // Mixed content arrives as several nodes: a<![CDATA[&]]>b is three, joined to a&b. The bytes are
  // collected first and decoded once.
  QByteArray text;
  for (const pugi::xml_node& child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return QString::fromUtf8(text);
}

// A language file is the user's: what it lacks is a fault of the file, never of the program.
void RequireInFile(bool condition, const QString& fault) {
  if (!condition) throw EXmlError(fault);
}

// Runs work; an error it raises names the language file.
template <class Work>
auto NamingTheFile(const QString& path, Work&& work) {
  try {
    return work();
  } catch (Exception& e) {
    // The test keeps the path from being named twice when the message already has it. The message
    // is changed in place and rethrown with a bare throw, so callers still catch the original
    // exception class.
    if (!e.Message().contains(path)) e.SetMessage(Format(QStringLiteral("Language file \"%s\": %s"), {path, e.Message()}));
    throw;
  }
}

// Reads and parses a language file; returns its document element, null when it has none.
// pugixml neither loads DTDs nor expands entities other than the predefined ones.
pugi::xml_node LoadLanguageDocument(const QString& path, pugi::xml_document& document) {
  TMemoryStream data;
  NamingTheFile(path, [&] { data.LoadFromFile(path); });
  const QByteArray& bytes = data.Data();
  // load_buffer parses a copy of its own, so the document stays valid after data is gone.
  const pugi::xml_parse_result result =
      document.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default, pugi::encoding_auto);
  // A file without any element is let through here: the null root is reported by the callers, each
  // in its own words.
  if (!result && result.status != pugi::status_no_document_element) {
    const QByteArray before = bytes.left(result.offset);
    const int line = int(before.count('\n')) + 1;
    const int column = int(before.size() - before.lastIndexOf('\n'));
    throw EXmlError(Format(QStringLiteral("Language file \"%s\": %s at line %d, column %d"),
                           {path, Utf8(result.description()), line, column}));
  }
  return document.document_element();
}

// Runs work between the component's BeforeTranslation and AfterTranslation; AfterTranslation
// also runs when work fails.
template <class Work>
void WithTranslationHooks(ITranslatableNode& component, Work&& work) {
  ILanguageTranslationAware* aware = component.TranslationAware();
  if (aware) aware->BeforeTranslation();
  // The closing AfterTranslation stands outside the try, so an error it raises does not make it
  // run a second time. If BeforeTranslation raises, AfterTranslation is not called.
  try {
    work();
  } catch (...) {
    if (aware) aware->AfterTranslation();
    throw;
  }
  if (aware) aware->AfterTranslation();
}

// The first match wins, ignoring case. The result is a bare pointer, so the caller must keep the
// nodes alive while using it.
ITranslatableNode* FindByName(const std::vector<ITranslatableNodePtr>& nodes, const QString& name) {
  for (const ITranslatableNodePtr& node : nodes)
    if (SameTextOrdinal(node->Name(), name)) return node.get();
  return nullptr;
}

const TNodeProperty* FindProperty(const std::vector<TNodeProperty>& properties, const QString& name) {
  for (const TNodeProperty& property : properties)
    if (SameTextOrdinal(property.Name, name)) return &property;
  return nullptr;
}

int StrToInt(const QString& text) {
  bool ok = false;
  // Also fails for numbers outside the range of int.
  const int value = text.toInt(&ok);
  if (!ok) throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {text}));
  return value;
}

// "+N" and "-N" shift the English value; anything else is the value itself.
qint64 IntegerValue(const QString& value, const QVariant& neutral) {
  // With an English value of 100, "+10" gives 110 and "-10" gives 90. A leading minus is thus a
  // shift, not a negative number.
  if (value.startsWith(QLatin1Char('+'))) return neutral.toLongLong() + StrToInt(value.mid(1));
  if (value.startsWith(QLatin1Char('-'))) return neutral.toLongLong() - StrToInt(value.mid(1));
  return StrToInt(value);
}

}  // namespace

// ---- neutral cache ----

void TNeutralComponentInfo::RegisterPropertyIfNotFound(const QString& APropertyName, const QVariant& ANeutralValue) {
  // The first value registered stays. Going from one language straight to another would otherwise
  // record the first translation as the English text.
  if (!FindPropertyInfo(APropertyName)) FPropertyList.push_back({APropertyName, ANeutralValue});
}

const TNeutralPropertyInfo* TNeutralComponentInfo::FindPropertyInfo(const QString& APropertyName) const {
  for (const TNeutralPropertyInfo& info : FPropertyList)
    if (SameTextOrdinal(info.FPropertyName, APropertyName)) return &info;
  return nullptr;
}

// FSelf is a token of the cache's lifetime: callbacks hold it weakly and can tell whether the
// cache still exists.
TNeutralLocaleDataCache::TNeutralLocaleDataCache() : FSelf(std::make_shared<TNeutralLocaleDataCache*>(this)) {}

TNeutralLocaleDataCache::~TNeutralLocaleDataCache() = default;

void TNeutralLocaleDataCache::RegisterIfNotFound(ITranslatableNode& AComponent, const QString& APropertyName,
                                                 const QVariant& ANeutralValue) {
  const void* component = AComponent.Component();
  auto [info, added] = FComponentInfo.try_emplace(component);
  // Only a new entry asks for the notification, so a component with many translated properties
  // gets one callback, not one for each.
  if (added) {
    std::weak_ptr<TNeutralLocaleDataCache*> self = FSelf;
    AComponent.NotifyOnFree([self, component] {
      // The component may outlive the cache, in which case lock() fails and nothing happens. The
      // entry must go with its component because the key is an address: a new component at the
      // same address would inherit the old values.
      if (const auto cache = self.lock()) (*cache)->RemoveComponentData(component);
    });
  }
  info->second.RegisterPropertyIfNotFound(APropertyName, ANeutralValue);
}

const TNeutralComponentInfo* TNeutralLocaleDataCache::FindComponentInfo(const void* AComponent) const {
  const auto info = FComponentInfo.find(AComponent);
  return info == FComponentInfo.end() ? nullptr : &info->second;
}

const TNeutralPropertyInfo* TNeutralLocaleDataCache::FindPropertyInfo(const void* AComponent,
                                                                      const QString& APropertyName) const {
  const TNeutralComponentInfo* info = FindComponentInfo(AComponent);
  return info ? info->FindPropertyInfo(APropertyName) : nullptr;
}

void TNeutralLocaleDataCache::RemoveComponentData(const void* AComponent) { FComponentInfo.erase(AComponent); }

// ---- locales ----

void TCustomLocaleData::TranslateComponent(ITranslatableNode& AComponent) {
  // The class ID serves as the translation ID, so components of one class share an entry.
  TranslateComponent(AComponent.ClassId(), AComponent);
}

QString TNeutralLocaleData::TranslateString(const QString& AID, const QString& ADefault) const {
  return EnglishText(AID, ADefault);
}

void TNeutralLocaleData::TranslateComponent(const QString&, ITranslatableNode& AComponent) {
  // With nothing recorded there is nothing to restore, so the tree is not walked; the hooks still
  // run for the component itself.
  if (FCache.IsEmpty()) {
    WithTranslationHooks(AComponent, [] {});
    return;
  }
  // A component may be both a child control and an owned component: restore it once.
  std::unordered_set<const void*> visited;
  // A std::function because the lambda has to call itself by name.
  std::function<void(ITranslatableNode&)> restore = [&](ITranslatableNode& component) {
    if (!visited.insert(component.Component()).second) return;
    WithTranslationHooks(component, [&] {
      // Recorded values stay in the cache after being restored, so the next language still finds
      // the English ones. Values that already match are not set again.
      if (const TNeutralComponentInfo* info = FCache.FindComponentInfo(component.Component()))
        for (const TNeutralPropertyInfo& property : info->PropertyList())
          if (component.GetProperty(property.FPropertyName) != property.FPropertyValue)
            component.SetProperty(property.FPropertyName, property.FPropertyValue);
      // Walked even when this component has no recorded values, since a descendant may have some.
      for (const ITranslatableNodePtr& child : component.Children()) restore(*child);
      for (const ITranslatableNodePtr& owned : component.OwnedComponents()) restore(*owned);
    });
  };
  restore(AComponent);
}

TFileLocaleData::TFileLocaleData(const QString& APath, TNeutralLocaleDataCache& ACache)
    : FPath(APath), FCache(ACache) {
  // FDocument has to be filled first and kept: FComponents holds node handles that point into it.
  const pugi::xml_node root = LoadLanguageDocument(FPath, FDocument);
  NamingTheFile(FPath, [&] { ReadEntries(root); });
}

void TFileLocaleData::ReadEntries(const pugi::xml_node& root) {
  RequireInFile(bool(root), QStringLiteral("Document Root is empty"));
  RequireInFile(LocalName(root) == QLatin1String("LanguageData"), QStringLiteral("Wrong XML Language File"));
  const pugi::xml_node strings = root.child("Strings");
  RequireInFile(bool(strings), QStringLiteral("No Strings element"));
  const pugi::xml_node components = root.child("Components");
  RequireInFile(bool(components), QStringLiteral("No Components element"));

  // An entry without an ID is never looked up (an empty ID is refused), so it is not kept.
  for (const pugi::xml_node& entry : strings.children()) {
    // A string entry is plain text; one that contains elements is skipped.
    if (entry.type() != pugi::node_element || HasChildElements(entry)) continue;
    // Keys are lower-cased here and in the lookups, which makes IDs case-insensitive. Of duplicate
    // IDs the first one counts.
    const QString id = LowerOrdinal(Utf8(entry.attribute("ID").value()));
    if (!id.isEmpty() && !FStrings.contains(id)) FStrings.insert(id, TextContent(entry));
  }
  for (const pugi::xml_node& entry : components.children()) {
    const pugi::xml_node element = entry.first_child();
    if (entry.type() != pugi::node_element || !element) continue;
    // An entry wraps exactly one element, the root of the component's tree. Line breaks and
    // indentation around it do not count as siblings, because pugixml's default parsing drops text
    // made of white space alone.
    RequireInFile(!element.next_sibling(), QStringLiteral("Only one node can be child"));
    const QString id = Utf8(entry.attribute("ID").value());
    RequireInFile(element.type() == pugi::node_element,
                  Format(QStringLiteral("The entry of component \"%s\" holds text, not an element"), {id}));
    const QString key = LowerOrdinal(id);
    if (!key.isEmpty() && !FComponents.contains(key)) FComponents.insert(key, element);
  }
}

QString TFileLocaleData::TranslateString(const QString& AID, const QString& ADefault) const {
  CheckID(AID);
  const auto text = FStrings.constFind(LowerOrdinal(AID));
  // Only a missing entry falls back to the default; an entry that is present but empty gives an
  // empty text.
  return TrimRight(text != FStrings.cend() ? *text : ADefault);
}

void TFileLocaleData::TranslateComponent(const QString& AID, ITranslatableNode& AComponent) {
  CheckID(AID);
  const auto element = FComponents.constFind(LowerOrdinal(AID));
  // A component without an entry is left alone, and its hooks do not run.
  if (element != FComponents.cend()) Apply(*element, AComponent);
}

void TFileLocaleData::Apply(const pugi::xml_node& element, ITranslatableNode& component) {
  WithTranslationHooks(component, [&] {
    const std::vector<TNodeProperty> properties = component.Properties();
    // Attributes are applied from last to first, so where one setter affects another property, the
    // attribute written first in the file has the last word.
    for (pugi::xml_attribute attribute = element.last_attribute(); attribute;
         attribute = attribute.previous_attribute()) {
      const TNodeProperty* property = FindProperty(properties, Utf8(attribute.name()));
      // Attributes that match no property are ignored.
      if (!property) continue;
      // A value that cannot be applied must not keep the rest of the form (and the other forms)
      // untranslated.
      try {
        ApplyAttribute(*property, Utf8(attribute.value()), component);
      } catch (const Exception& e) {
        qWarning("Translating %s.%s: %s", qUtf8Printable(component.Name()), qUtf8Printable(property->Name),
                 qUtf8Printable(e.Message()));
      }
    }
    // Sub-components: a child control or menu sub-item first, else an owned component.
    std::optional<std::vector<ITranslatableNodePtr>> children;
    // Both lists are fetched on first need and kept until the loop ends: this saves repeated calls
    // and keeps the nodes behind the bare target pointers alive during the recursion.
    std::optional<std::vector<ITranslatableNodePtr>> owned;
    for (const pugi::xml_node& childElement : element.children()) {
      if (childElement.type() != pugi::node_element) continue;
      const QString name = LocalName(childElement);
      if (!children) children = component.Children();
      ITranslatableNode* target = FindByName(*children, name);
      if (!target) {
        if (!owned) owned = component.OwnedComponents();
        target = FindByName(*owned, name);
      }
      // An element that names neither a child nor an owned component is skipped with all it
      // contains.
      if (target) Apply(childElement, *target);
    }
  });
}

void TFileLocaleData::ApplyAttribute(const TNodeProperty& property, const QString& value,
                                     ITranslatableNode& component) {
  switch (property.Kind) {
    case TPropertyKind::pkCollection: return;
    case TPropertyKind::pkObject:
      // Caught and logged in Apply, so it costs this one attribute, not the form.
      throw Exception(Format(QStringLiteral("Unknown property type: %s (name %s)"), {property.ClassName, property.Name}));
    default: break;
  }
  const QVariant current = component.GetProperty(property.Name);
  if (current.toString() == value) return;
  // Has to come before any SetProperty below, while current is still the untranslated value on the
  // first pass. A property that already equals its translation is neither recorded nor set.
  FCache.RegisterIfNotFound(component, property.Name, current);
  switch (property.Kind) {
    case TPropertyKind::pkInteger: {
      // Not null, as the value was registered just above. Shifts start from this English value,
      // not the current one, so applying "+10" twice to 100 gives 110 both times.
      const TNeutralPropertyInfo* neutral = FCache.FindPropertyInfo(component.Component(), property.Name);
      component.SetProperty(property.Name, IntegerValue(TrimRight(value), neutral->FPropertyValue));
      break;
    }
    // Set untrimmed, so blank lines at the end of a list survive.
    case TPropertyKind::pkStringList: component.SetProperty(property.Name, value); break;
    default: component.SetProperty(property.Name, TrimRight(value)); break;
  }
}

// ---- TLocaleManager ----

TLocaleManager::TLocaleManager() { LoadDefaultLocale(); }

TLocaleManager::~TLocaleManager() = default;

void TLocaleManager::LoadDefaultLocale() {
  FCurrentLocale = std::make_unique<TNeutralLocaleData>(FNeutralLocaleDataCache);
}

void TLocaleManager::LoadLocale(const QString& AFileName) {
  // An empty name selects the built-in English.
  if (AFileName.isEmpty()) {
    LoadDefaultLocale();
    return;
  }
  // The new locale is read before the old one goes, so a bad file leaves the current one in place.
  FCurrentLocale = std::make_unique<TFileLocaleData>(AFileName, FNeutralLocaleDataCache);
  // The absolute path keeps a file from being listed twice when it is loaded under different
  // relative names. This point is reached only after a successful load.
  const QString path = QFileInfo(AFileName).absoluteFilePath();
  if (!FPossibleLanguageFiles.contains(path)) FPossibleLanguageFiles.append(path);
}

QString TLocaleManager::ReadNativeName(const QString& AFileName) const {
  pugi::xml_document document;
  // Parsed into a temporary document, so the current locale is untouched. The messages below add
  // the file name themselves, as this check runs outside NamingTheFile.
  const pugi::xml_node root = LoadLanguageDocument(AFileName, document);
  RequireInFile(root && LocalName(root) == QLatin1String("LanguageData"),
                QStringLiteral("Wrong document element in ") + AFileName);
  const pugi::xml_attribute name = root.attribute("NativeName");
  RequireInFile(bool(name), QStringLiteral("No language name defined in ") + AFileName);
  return Utf8(name.value());
}

// ---- globals ----

TLocaleManager& LocaleManager() {
  if (!GLocaleManager) GLocaleManager = new TLocaleManager;
  return *GLocaleManager;
}

// The pointer is cleared before the delete, so a TranslateString call made during destruction
// falls back to English. A second call deletes null, which does nothing.
void FreeLocaleManager() { delete std::exchange(GLocaleManager, nullptr); }

TCustomLocaleData& CurrentLocale() {
  TCustomLocaleData* locale = GLocaleManager ? GLocaleManager->Current() : nullptr;
  // Unlike TranslateString, callers of this function cannot do without a locale, so its absence
  // raises.
  ORV_ASSERT_MSG(locale, QStringLiteral("No Locale loaded yet"));
  return *locale;
}

QString TranslateString(const QString& AID, const QString& ADefault) {
  // Texts made before start-up loads a locale (or after the end frees it) are errors more often
  // than not: an assertion here would hide them.
  if (!GLocaleManager || !GLocaleManager->Current()) return EnglishText(AID, ADefault);
  return CurrentLocale().TranslateString(AID, ADefault);
}

QString FormatDefaultDateTime(DateTime ALocalValue) {
  const QDateTime dateTime = DateTimeToQDateTimeUTC(ALocalValue);
  const QLocale locale;
  QString text = locale.toString(dateTime.date(), QLocale::ShortFormat);
  // A time of exactly midnight is left out and the date stands alone.
  if (dateTime.time() != QTime(0, 0)) {
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));  // the zone: the value is already local
    text += QLatin1Char(' ') + locale.toString(dateTime.time(), timeFormat.trimmed());
  }
  return text;
}

// ---- sizes ----

QString FormatTwoDecimals(int64_t Size, int64_t Unit) {
  ORV_ASSERT(Size >= 0 && Unit > 0);
  // Only the remainder goes through floating point, so the whole part stays exact for large sizes.
  const int64_t whole = Size / Unit;
  const int64_t rest = Size % Unit;
  if (rest == 0) return QString::number(whole);
  // Rounds half to even, as the default floating-point rounding mode does.
  const int hundredths = int(std::nearbyint(double(rest) / double(Unit) * 100));
  // Too small to show: 1025 in units of 1024 leaves 0.098 hundredths and gives 1, not 1.00.
  if (hundredths == 0) return QString::number(whole);
  // The fraction rounded up to a full unit: 2047 in units of 1024 gives 99.9, hence 100 and the
  // text 2.
  if (hundredths >= 100) return QString::number(whole + 1);
  // Padded to two digits: 1075 in units of 1024 has 5 hundredths and gives 1.05, with the locale's
  // decimal point.
  return QString::number(whole) + QLocale().decimalPoint() + QStringLiteral("%1").arg(hundredths, 2, 10, QLatin1Char('0'));
}

namespace {

QString FormatInUnit(int64_t size, int64_t unit, const QString& id, const QString& englishFormat) {
  // The number is passed as text, so a translated format has to use %s; %d would raise
  // EConvertError.
  return Format(TranslateString(id, englishFormat), {FormatTwoDecimals(size, unit)});
}

}  // namespace

QString FormatByteSize(int64_t Size) {
  // Here the argument is an integer, so the translation needs %d. Negative sizes also end here and
  // do not reach the assertion in FormatTwoDecimals.
  if (Size < 1024) return Format(TranslateString(QStringLiteral("LangTools_Bytes"), QStringLiteral("%d")), {Size});
  // The unit is chosen before rounding, so 1048575 bytes come out as 1024 KB, not 1 MB.
  if (Size < 1048576) return FormatInUnit(Size, 1024, QStringLiteral("LangTools_KBytes"), QStringLiteral("%s KB"));
  if (Size < 1073741824) return FormatInUnit(Size, 1048576, QStringLiteral("LangTools_MBytes"), QStringLiteral("%s MB"));
  return FormatInUnit(Size, 1073741824, QStringLiteral("LangTools_GBytes"), QStringLiteral("%s GB"));
}
