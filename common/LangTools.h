#pragma once
// Translation of texts and forms. Every user-visible text passes through the current locale:
// TranslateString(id, English text) gives the text of the loaded language file, and
// TranslateComponent applies a language file's property values to a form and its controls. The
// built-in neutral locale is English; the locale manager remembers the English value each
// translation replaced, so switching back to English restores the forms.
//
// Language files are UTF-8 XML:
//   <LanguageData NativeName="Deutsch">
//     <Strings> <S ID="Unit_Name">text</S> ... </Strings>
//     <Components> <C ID="TfmClass"> <TfmClass Caption="..." Left="+10"> <btnOK Caption="..."/>
//       </TfmClass> </C> ... </Components>
//   </LanguageData>
//
// Threads: locales are loaded and components translated in the GUI thread; other threads only
// call TranslateString, and the locale is not switched while they run.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/DateTimes.h"
#include "common/Exceptions.h"
#include "common/Interfaces.h"

// Forms that build texts in code implement this to rebuild them around a translation.
struct ILanguageTranslationAware : virtual IInterface {
  virtual void BeforeTranslation() = 0;
  virtual void AfterTranslation() = 0;
};

// How a property takes a value from a language file.
enum class TPropertyKind {
  pkInteger,     // QVariant qint64; "+N"/"-N" shift the English value
  pkText,        // texts, enumerations, sets, characters, numbers: set from text (QVariant QString)
  pkStringList,  // an object holding lines; its value is its whole text (QVariant QString)
  pkCollection,  // an object left as it is
  pkObject,      // any other object: not translatable
};

struct TNodeProperty {
  QString Name;       // as the component spells it
  TPropertyKind Kind;
  QString ClassName;  // the object's class, for the object kinds
};

class ITranslatableNode;
using ITranslatableNodePtr = std::unique_ptr<ITranslatableNode>;

// A translatable component seen through an adapter: a form, a control, a menu item, an action.
// Adapters may be short-lived wrappers; Component() is the identity of what they wrap.
class ITranslatableNode : public virtual IInterface {
 public:
  virtual const void* Component() const = 0;
  // The class name that identifies a form's entry in a language file ("TfmMessageDlg").
  virtual QString ClassId() const = 0;
  virtual QString Name() const = 0;
  virtual std::vector<TNodeProperty> Properties() const = 0;
  // Get and set by a name from Properties(). SetProperty raises EConvertError for a value the
  // property cannot take.
  virtual QVariant GetProperty(const QString& name) const = 0;
  virtual void SetProperty(const QString& name, const QVariant& value) = 0;
  // The logical children: child controls of a windowed control, sub-items of a menu item.
  virtual std::vector<ITranslatableNodePtr> Children() const = 0;
  // The components this one owns (a form owns all its controls, menus and actions).
  virtual std::vector<ITranslatableNodePtr> OwnedComponents() const = 0;
  // Arranges for onFree to be called once when the component is freed.
  virtual void NotifyOnFree(std::function<void()> onFree) = 0;
  // The component's translation hooks, or null.
  virtual ILanguageTranslationAware* TranslationAware() const = 0;
};

struct TNeutralPropertyInfo {
  QString FPropertyName;
  QVariant FPropertyValue;
};

// The English values of one component's translated properties.
class TNeutralComponentInfo {
 public:
  // Keeps the first value registered for a property name (ignoring case).
  void RegisterPropertyIfNotFound(const QString& APropertyName, const QVariant& ANeutralValue);
  const TNeutralPropertyInfo* FindPropertyInfo(const QString& APropertyName) const;
  const std::vector<TNeutralPropertyInfo>& PropertyList() const { return FPropertyList; }

 private:
  std::vector<TNeutralPropertyInfo> FPropertyList;
};

// The English value of each translated (component, property), kept until the component is freed.
class TNeutralLocaleDataCache {
 public:
  TNeutralLocaleDataCache();
  ~TNeutralLocaleDataCache();
  TNeutralLocaleDataCache(const TNeutralLocaleDataCache&) = delete;
  TNeutralLocaleDataCache& operator=(const TNeutralLocaleDataCache&) = delete;

  bool IsEmpty() const { return FComponentInfo.empty(); }
  // Keeps the first value registered for (component, property name ignoring case); a component's
  // entry goes when the component is freed.
  void RegisterIfNotFound(ITranslatableNode& AComponent, const QString& APropertyName,
                          const QVariant& ANeutralValue);
  // Null when nothing of the component is cached.
  const TNeutralComponentInfo* FindComponentInfo(const void* AComponent) const;
  const TNeutralPropertyInfo* FindPropertyInfo(const void* AComponent, const QString& APropertyName) const;
  void RemoveComponentData(const void* AComponent);

 private:
  std::unordered_map<const void*, TNeutralComponentInfo> FComponentInfo;
  // Free notifications hold this weakly, so a component freed after the cache is harmless.
  std::shared_ptr<TNeutralLocaleDataCache*> FSelf;
};

class TCustomLocaleData {
 public:
  virtual ~TCustomLocaleData() = default;
  // The text for AID, else ADefault; without trailing blanks and control characters.
  // An empty AID is the assertion "ID is empty".
  virtual QString TranslateString(const QString& AID, const QString& ADefault) const = 0;
  virtual void TranslateComponent(const QString& AID, ITranslatableNode& AComponent) = 0;
  // TranslateComponent by the component's class name.
  void TranslateComponent(ITranslatableNode& AComponent);
};

// English: the defaults as written in the code; restores the English values of translated forms.
class TNeutralLocaleData : public TCustomLocaleData {
 public:
  explicit TNeutralLocaleData(TNeutralLocaleDataCache& ACache) : FCache(ACache) {}
  using TCustomLocaleData::TranslateComponent;
  QString TranslateString(const QString& AID, const QString& ADefault) const override;
  // Restores every cached English value in AComponent's tree (AID is not used); with an empty
  // cache only calls the component's translation hooks.
  void TranslateComponent(const QString& AID, ITranslatableNode& AComponent) override;

 private:
  TNeutralLocaleDataCache& FCache;
};

// A language file, read at once.
class TFileLocaleData : public TCustomLocaleData {
 public:
  // Raises EFOpenError when the file cannot be read, EXmlError when it is not well-formed XML and
  // EAssertionFailed for a wrong structure; each message names the file.
  TFileLocaleData(const QString& APath, TNeutralLocaleDataCache& ACache);
  using TCustomLocaleData::TranslateComponent;
  QString TranslateString(const QString& AID, const QString& ADefault) const override;
  // Applies the file's entry for AID to AComponent and its sub-components, remembering the English
  // values replaced; without an entry nothing happens. An attribute that cannot be applied is
  // skipped with a warning, so one bad value does not stop the rest.
  void TranslateComponent(const QString& AID, ITranslatableNode& AComponent) override;
  const QString& Path() const { return FPath; }

 private:
  void ReadEntries(const pugi::xml_node& root);
  void Apply(const pugi::xml_node& element, ITranslatableNode& component);
  void ApplyAttribute(const TNodeProperty& property, const QString& value, ITranslatableNode& component);

  QString FPath;
  TNeutralLocaleDataCache& FCache;
  pugi::xml_document FDocument;
  // Keyed by the lower-cased identifier; the first entry of an identifier wins.
  QHash<QString, QString> FStrings;
  QHash<QString, pugi::xml_node> FComponents;
};

class TLocaleManager {
 public:
  // Starts with the neutral locale.
  TLocaleManager();
  ~TLocaleManager();
  TLocaleManager(const TLocaleManager&) = delete;
  TLocaleManager& operator=(const TLocaleManager&) = delete;

  // An empty name makes the neutral locale current; otherwise the file's locale, and the file's
  // full path joins PossibleLanguageFiles. A file that is missing or fails to load raises (see
  // TFileLocaleData) and leaves the current locale in place.
  void LoadLocale(const QString& AFileName);
  void LoadDefaultLocale();
  // The "NativeName" of a language file; a wrong document element or a missing name is an
  // assertion failure naming the file.
  QString ReadNativeName(const QString& AFileName) const;

  const QStringList& PossibleLanguageFiles() const { return FPossibleLanguageFiles; }
  TNeutralLocaleDataCache& NeutralLocaleDataCache() { return FNeutralLocaleDataCache; }
  TCustomLocaleData* Current() const { return FCurrentLocale.get(); }

 private:
  QStringList FPossibleLanguageFiles;
  TNeutralLocaleDataCache FNeutralLocaleDataCache;
  std::unique_ptr<TCustomLocaleData> FCurrentLocale;
};

// The manager, made on first use; main() makes it at start-up, before any text is translated.
TLocaleManager& LocaleManager();
// Frees the manager and its locale (the end of main(); tests that start afresh).
void FreeLocaleManager();
// The current locale; without a manager the assertion "No Locale loaded yet".
TCustomLocaleData& CurrentLocale();
// CurrentLocale().TranslateString; the English text (ADefault without trailing blanks and control
// characters) while no locale is loaded. The result is outside input: format it with Format().
QString TranslateString(const QString& AID, const QString& ADefault);

// The default date-time format of the user's locale for a local time: the short date, then the
// long time, the time left out at exactly midnight. Every list and log that shows a time uses it.
QString FormatDefaultDateTime(DateTime ALocalValue);

// A size for people: "1023", "1.50 KB", "3 MB", "2 GB" (translated units, the user's decimal
// separator). Negative sizes are shown as bytes.
QString FormatByteSize(int64_t Size);
// Size / Unit with at most two decimals, rounded half to even: "1", "1.50", "1.12".
QString FormatTwoDecimals(int64_t Size, int64_t Unit);
