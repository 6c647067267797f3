// Language files as the locale manager reads them: the XML, its texts (which become format
// strings) and its component entries (which set properties of forms). A file is taken or refused
// with its error; its texts format without harm; switching back to English restores every
// property a translation changed.
#include <functional>
#include <memory>
#include <vector>

#include "common/Format.h"
#include "common/LangTools.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A form of one class with properties of every kind, a child control and an owned component.
class TFuzzComponent {
 public:
  TFuzzComponent(QString name, bool withParts) : Name(std::move(name)) {
    Properties = {{QStringLiteral("Caption"), TPropertyKind::pkText, QStringLiteral("English")},
                  {QStringLiteral("Left"), TPropertyKind::pkInteger, qint64(10)},
                  {QStringLiteral("Lines"), TPropertyKind::pkStringList, QStringLiteral("one\r\ntwo")},
                  {QStringLiteral("Columns"), TPropertyKind::pkCollection, QString()},
                  {QStringLiteral("Font"), TPropertyKind::pkObject, QString()}};
    if (withParts) {
      Children.push_back(std::make_unique<TFuzzComponent>(QStringLiteral("btnOK"), false));
      Owned.push_back(std::make_unique<TFuzzComponent>(QStringLiteral("acClose"), false));
    }
  }
  ~TFuzzComponent() {
    for (const auto& onFree : OnFree) onFree();
  }

  struct TProperty {
    QString Name;
    TPropertyKind Kind;
    QVariant Value;
  };
  TProperty& Property(const QString& name) {
    for (TProperty& property : Properties)
      if (property.Name == name) return property;
    FuzzFailure("known property", __FILE__, __LINE__, name);
  }
  // Every property value of the tree, for comparing.
  QStringList Values() const {
    QStringList values;
    for (const TProperty& property : Properties) values << Name + u'.' + property.Name + u'=' + property.Value.toString();
    for (const auto& child : Children) values << child->Values();
    for (const auto& owned : Owned) values << owned->Values();
    return values;
  }

  QString Name;
  std::vector<TProperty> Properties;
  std::vector<std::unique_ptr<TFuzzComponent>> Children;
  std::vector<std::unique_ptr<TFuzzComponent>> Owned;
  std::vector<std::function<void()>> OnFree;
};

class TFuzzNode : public ITranslatableNode {
 public:
  explicit TFuzzNode(TFuzzComponent& component) : F(component) {}
  const void* Component() const override { return &F; }
  QString ClassId() const override { return QStringLiteral("TfmFuzz"); }
  QString Name() const override { return F.Name; }
  std::vector<TNodeProperty> Properties() const override {
    std::vector<TNodeProperty> result;
    for (const auto& property : F.Properties) result.push_back({property.Name, property.Kind, QStringLiteral("TObject")});
    return result;
  }
  QVariant GetProperty(const QString& name) const override { return F.Property(name).Value; }
  void SetProperty(const QString& name, const QVariant& value) override {
    TFuzzComponent::TProperty& property = F.Property(name);
    FUZZ_CHECK(property.Kind != TPropertyKind::pkCollection && property.Kind != TPropertyKind::pkObject, name);
    property.Value = property.Kind == TPropertyKind::pkInteger ? QVariant(value.toLongLong()) : QVariant(value.toString());
  }
  std::vector<ITranslatableNodePtr> Children() const override { return Wrap(F.Children); }
  std::vector<ITranslatableNodePtr> OwnedComponents() const override { return Wrap(F.Owned); }
  void NotifyOnFree(std::function<void()> onFree) override { F.OnFree.push_back(std::move(onFree)); }
  ILanguageTranslationAware* TranslationAware() const override { return nullptr; }

 private:
  static std::vector<ITranslatableNodePtr> Wrap(const std::vector<std::unique_ptr<TFuzzComponent>>& components) {
    std::vector<ITranslatableNodePtr> result;
    for (const auto& component : components) result.push_back(std::make_unique<TFuzzNode>(*component));
    return result;
  }
  TFuzzComponent& F;
};

// The texts of the seeds, with arguments of the kinds the program gives them.
void FormatTexts(const TCustomLocaleData& locale) {
  const QString name = QStringLiteral("file.txt");
  const struct {
    const char* Id;
    std::function<void(const QString&)> Use;
  } texts[] = {
      {"LangTools_Bytes", [](const QString& f) { (void)Format(f, {int64_t(1023)}); }},
      {"LangTools_KBytes", [](const QString& f) { (void)Format(f, {QStringLiteral("1.50")}); }},
      {"UProjectManager_ProjectFileSkipped", [&](const QString& f) { (void)Format(f, {name, name}); }},
      {"UORVHistoryLookupEngine_EntriesSkipped", [&](const QString& f) { (void)Format(f, {name, 3}); }},
  };
  for (const auto& text : texts) {
    try {
      text.Use(locale.TranslateString(QLatin1String(text.Id), QStringLiteral("%s")));
    } catch (const EConvertError&) {
      // A translation that does not fit its arguments.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = FuzzFolder() + QStringLiteral("/Language.xml");
  WriteFuzzFile(path, FuzzBytes(data, size));
  try {
    (void)LocaleManager().ReadNativeName(path);
  } catch (const EXmlError&) {
    // Not well formed, a document of another kind, or without a name.
  }

  TNeutralLocaleDataCache cache;
  TFuzzComponent form(QStringLiteral("fmFuzz"), true);
  const QStringList english = form.Values();
  try {
    TFileLocaleData locale(path, cache);
    FormatTexts(locale);
    TFuzzNode node(form);
    locale.TranslateComponent(node);
  } catch (const EXmlError&) {
    // Not well formed, or not built as a language file.
    return 0;
  }
  TNeutralLocaleData neutral(cache);
  TFuzzNode node(form);
  neutral.TranslateComponent(node);
  FUZZ_CHECK(form.Values() == english, form.Values().join(u'\n'));
  return 0;
}
