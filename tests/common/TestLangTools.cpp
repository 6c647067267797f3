/*
 * Tests the loading of XML language files, the lookup of translated strings, the texts for sizes
 * and dates, and the translation of component trees. TTestComponent models a form and its parts in
 * memory; TTestNode wraps a component so that the locale reads and writes it through
 * ITranslatableNode, while counters record writes and hook calls. The LangTools fixture gives its
 * tests a new locale manager, a folder for language files and a list of captured Qt warnings. The
 * manager, the warning list and Qt's default locale are shared by the whole process, so tests have
 * to put them back.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/Exceptions.h"
#include "common/LangTools.h"

namespace {

// ---- a small in-memory component tree and the adapter the engine sees it through ----

struct TTestProperty {
  TPropertyKind Kind;
  QVariant Value;
  // Names the class of an object or collection property. It turns up in the warning for a property
  // that cannot be set, as in "Unknown property type: TFont (name Font)".
  QString ObjectClass;
};

class TTestComponent : public ILanguageTranslationAware {
 public:
  TTestComponent(QString className, QString name) : ClassName(std::move(className)), Name(std::move(name)) {}
  // The callbacks run in the destructor's body, while the properties and the owned components
  // still exist. The owned components are destroyed after that and then run their own callbacks.
  ~TTestComponent() override {
    for (const auto& onFree : OnFree) onFree();
  }

  void BeforeTranslation() override {
    // Counted before the throw, so a failing hook still shows up as called.
    ++BeforeCount;
    if (FailBefore) throw Exception(QStringLiteral("hook failed"));
  }
  void AfterTranslation() override { ++AfterCount; }

  // Appends without looking for a property of the same name, and returns the component so that
  // calls can be chained.
  TTestComponent& Prop(const QString& name, TPropertyKind kind, QVariant value, QString objectClass = {}) {
    Properties.emplace_back(name, TTestProperty{kind, std::move(value), std::move(objectClass)});
    return *this;
  }
  // Compares names with their case, so the translator has to pass the spelling it got from
  // Properties() and not the one in the language file. An unknown name throws. The reference
  // points into the vector, so a later Prop() may invalidate it.
  TTestProperty& Property(const QString& name) {
    for (auto& [n, p] : Properties)
      if (n == name) return p;
    throw std::logic_error("no such test property");
  }
  QVariant Value(const QString& name) { return Property(name).Value; }
  // A component this one owns; a child control too when child is set.
  TTestComponent& Own(const QString& className, const QString& name, TTestComponent* parent = nullptr) {
    // Owner and parent are separate: Form.Own("TButton", "btnOK", Panel) stores the button in
    // Form.Owned and puts only a plain pointer into Panel->Children. Without a parent the
    // component is reachable through its owner alone. The unique_ptr keeps its address stable when
    // Owned grows.
    Owned.push_back(std::make_unique<TTestComponent>(className, name));
    if (parent) parent->Children.push_back(Owned.back().get());
    return *Owned.back();
  }

  QString ClassName;
  QString Name;
  std::vector<std::pair<QString, TTestProperty>> Properties;
  std::vector<TTestComponent*> Children;
  std::vector<std::unique_ptr<TTestComponent>> Owned;
  std::vector<std::function<void()>> OnFree;
  // The node offers the hooks to the translator only when this is set; otherwise the counters
  // below stay at zero.
  bool Aware = false;
  bool FailBefore = false;
  int BeforeCount = 0;
  int AfterCount = 0;
  // Counts writes through TTestNode::SetProperty only. A test that assigns to Property(name).Value
  // does not change it.
  int SetCount = 0;
};

// A short-lived view that refers to a component without owning it, so the component must outlive
// the node. Several nodes may exist for one component, as Children() and OwnedComponents() make
// new ones on each call.
class TTestNode : public ITranslatableNode {
 public:
  explicit TTestNode(TTestComponent& component) : F(component) {}

  // The component's address is its identity, the same from every node that wraps it. The tests
  // look up cache entries by this address.
  const void* Component() const override { return &F; }
  QString ClassId() const override { return F.ClassName; }
  QString Name() const override { return F.Name; }
  std::vector<TNodeProperty> Properties() const override {
    std::vector<TNodeProperty> result;
    for (const auto& [name, p] : F.Properties) result.push_back({name, p.Kind, p.ObjectClass});
    return result;
  }
  QVariant GetProperty(const QString& name) const override { return F.Property(name).Value; }
  void SetProperty(const QString& name, const QVariant& value) override {
    TTestProperty& p = F.Property(name);
    // Stores the value in the type of the property's kind, whatever type the translator passes: an
    // integer as a 64-bit number, everything else as a string.
    p.Value = p.Kind == TPropertyKind::pkInteger ? QVariant(value.toLongLong()) : QVariant(value.toString());
    ++F.SetCount;
  }
  std::vector<ITranslatableNodePtr> Children() const override { return Wrap(F.Children); }
  std::vector<ITranslatableNodePtr> OwnedComponents() const override {
    std::vector<TTestComponent*> owned;
    for (const auto& c : F.Owned) owned.push_back(c.get());
    return Wrap(owned);
  }
  // The callback is kept in the component and not in the node, as it has to fire when the
  // component dies, long after the node is gone.
  void NotifyOnFree(std::function<void()> onFree) override { F.OnFree.push_back(std::move(onFree)); }
  ILanguageTranslationAware* TranslationAware() const override { return F.Aware ? &F : nullptr; }

 private:
  static std::vector<ITranslatableNodePtr> Wrap(const std::vector<TTestComponent*>& components) {
    std::vector<ITranslatableNodePtr> result;
    for (TTestComponent* c : components) result.push_back(std::make_unique<TTestNode>(*c));
    return result;
  }
  TTestComponent& F;
};

// The node lives only for this call, so anything remembered between two translations has to hang
// on the component's address.
void Translate(TTestComponent& component) {
  TTestNode node(component);
  CurrentLocale().TranslateComponent(node);
}

// A form: a panel with a button, a menu with a sub-item, and properties of every kind.
struct TTestForm {
  TTestForm() {
    Form.Aware = true;
    Form.Prop("Caption", TPropertyKind::pkText, "Main")
        .Prop("Left", TPropertyKind::pkInteger, qint64(100))
        .Prop("Hint", TPropertyKind::pkText, "")
        .Prop("Items", TPropertyKind::pkStringList, "one\ntwo")
        .Prop("Font", TPropertyKind::pkObject, {}, "TFont")
        .Prop("Columns", TPropertyKind::pkCollection, {}, "TListColumns");
    // The form owns all four components directly, but they nest by parent: the button lies in the
    // panel and mnuOpen in mnuFile. mnuFile has no parent, so it is found only among the form's
    // owned components.
    Panel = &Form.Own("TPanel", "Panel1", &Form);
    Panel->Prop("Caption", TPropertyKind::pkText, "Panel");
    Button = &Form.Own("TButton", "btnOK", Panel);
    Button->Aware = true;
    Button->Prop("Caption", TPropertyKind::pkText, "OK");
    MenuFile = &Form.Own("TMenuItem", "mnuFile");
    MenuFile->Prop("Caption", TPropertyKind::pkText, "&File");
    MenuOpen = &Form.Own("TMenuItem", "mnuOpen", MenuFile);
    MenuOpen->Prop("Caption", TPropertyKind::pkText, "&Open");
  }
  // Owns the components that the four pointers below refer to, so they are valid as long as the
  // form is.
  TTestComponent Form{"TfmMain", "fmMain"};
  TTestComponent* Panel;
  TTestComponent* Button;
  TTestComponent* MenuFile;
  TTestComponent* MenuOpen;
};

// ---- language files and captured warnings ----

QStringList GWarnings;

void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Messages of other types are dropped while this handler is installed.
  if (type == QtWarningMsg) GWarnings.append(message);
}

class LangTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dropping the manager and asking for it again gives a new one, without the loaded file, file
    // list and cache of an earlier test.
    FreeLocaleManager();
    LocaleManager();
    GWarnings.clear();
    FPreviousHandler = qInstallMessageHandler(CollectWarning);
  }
  void TearDown() override {
    // The handler goes back first. Then a new manager with the neutral locale is left behind, so
    // that tests outside this fixture do not see a translation loaded here.
    qInstallMessageHandler(FPreviousHandler);
    FreeLocaleManager();
    LocaleManager();
  }

  QString WriteFile(const QString& name, const QString& content) {
    const QString path = FFolder.FilePath(name);
    WriteFileBytes(path, content.toUtf8());
    return path;
  }
  QString WriteLanguage(const QString& name, const QString& strings, const QString& components = {}) {
    // Both texts go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a %2 inside the strings would be taken for the marker of the components.
    return WriteFile(name, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<LanguageData NativeName=\"Deutsch\">\n"
                                          "  <Strings>%1</Strings>\n"
                                          "  <Components>%2</Components>\n"
                                          "</LanguageData>\n")
                                .arg(strings, components));
  }
  // A language file with one component entry for TfmMain.
  QString WriteFormLanguage(const QString& name, const QString& formElement) {
    return WriteLanguage(name, {}, QStringLiteral("<C ID=\"TfmMain\">%1</C>").arg(formElement));
  }

  TempFolder FFolder;
  QtMessageHandler FPreviousHandler = nullptr;
};

// ---- texts ----

TEST_F(LangTools, NeutralLocaleExistsOnceTheManagerIsMade) {
  FreeLocaleManager();
  // Without a manager there is no current locale to ask for, yet TranslateString still has to
  // work, as the next checks show.
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([] { CurrentLocale(); }).startsWith("No Locale loaded yet"));
  // Texts made before a locale is loaded, error texts among them, are the English ones.
  EXPECT_EQ(TranslateString("A_B", "x \r\n"), "x");
  EXPECT_EQ(RaisedMessage<ECheckError>([] { throw ECheckError(FormatByteSize(2048) + " too large"); }),
            "2 KB too large");
  // The first call after FreeLocaleManager() makes the manager, and the neutral locale comes with
  // it: no file is loaded or listed.
  LocaleManager();
  EXPECT_EQ(TranslateString("LangTools_Sample", "Sample \t\r\n"), "Sample");
  EXPECT_TRUE(LocaleManager().PossibleLanguageFiles().isEmpty());
}

TEST_F(LangTools, TranslatesStringsFromTheFile) {
  const QString path = WriteFile("de.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE LanguageData [ <!ENTITY custom "expanded"> ]>
<LanguageData NativeName="Deutsch">
  <Strings>
    <S ID="Unit_Hello">Hallo</S>
    <Text ID="unit_TRAILING">Mit Leerzeichen  &#9;&#13;&#10;
    </Text>
    <S ID="Unit_Lead">  vorne</S>
    <S ID="UNIT_HELLO">Zweites</S>
    <S ID="Unit_Nested">Text<b>fett</b></S>
    <S>ohne ID</S>
    <S ID="Unit_CData"><![CDATA[a < b]]></S>
    <S ID="Unit_Entity">&custom;</S>
    <S ID="Unit_Umlaut">Größe</S>
  </Strings>
  <Components/>
</LanguageData>
)");
  // The file mixes valid entries with ones that must be passed over, such as the one without an
  // ID. An entry may be called Text as well as S, and white space is cut at the end of a text but
  // kept at its start.
  LocaleManager().LoadLocale(path);

  const struct {
    const char* id;
    const char* english;
    const char* expected;
  } cases[] = {
      {"Unit_Hello", "Hello", "Hallo"},
      {"unit_hello", "Hello", "Hallo"},  // ids ignore case; the first entry wins
      {"Unit_Trailing", "Trailing", "Mit Leerzeichen"},
      {"Unit_Lead", "Lead", "  vorne"},
      {"Unit_Nested", "Nested  ", "Nested"},  // an element with child elements is no entry
      {"Unit_Absent", "Absent \r\n", "Absent"},
      {"Unit_CData", "x", "a < b"},
      {"Unit_Entity", "x", "&custom;"},  // entities of a DTD are not expanded
      {"Unit_Umlaut", "Size", "Größe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TranslateString(c.id, QString::fromUtf8(c.english)), QString::fromUtf8(c.expected)) << c.id;

  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([] { TranslateString("", "x"); }).startsWith("ID is empty"));
  // The English locale keeps the same rules: trailing blanks of the default text are cut and an
  // empty ID is an error.
  LocaleManager().LoadDefaultLocale();
  EXPECT_EQ(TranslateString("Unit_Hello", "Hello "), "Hello");
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([] { TranslateString("", "x"); }).startsWith("ID is empty"));
}

TEST_F(LangTools, SwitchesBetweenFilesAndBackToEnglish) {
  const QString de = WriteLanguage("de.xml", R"(<S ID="Unit_Yes">Ja</S>)");
  const QString fr = WriteLanguage("fr.xml", R"(<S ID="Unit_Yes">Oui</S>)");
  TLocaleManager& manager = LocaleManager();

  manager.LoadLocale(de);
  EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Ja");
  manager.LoadLocale(fr);
  EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Oui");
  // An empty file name means English, just as LoadDefaultLocale() does.
  manager.LoadLocale("");
  EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Yes");
  manager.LoadLocale(de);
  manager.LoadDefaultLocale();
  EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Yes");

  // Each file is listed once by its full path, also when named relative to the current folder.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(FFolder.Path()));
  manager.LoadLocale("de.xml");
  // The current folder belongs to the whole process, so it is put back right after the load.
  QDir::setCurrent(previous);
  EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Ja");
  // The files stand in the order of their first load. Loading de.xml three times gives one entry,
  // and the empty name gives none.
  EXPECT_EQ(manager.PossibleLanguageFiles(), QStringList({de, fr}));
}

// A failed load must change nothing: the strings of the good file stay in use and the bad file is
// not added to the list. The error names the file first and the cause after it.
TEST_F(LangTools, BadLanguageFileLeavesTheCurrentLocale) {
  const QString good = WriteLanguage("good.xml", R"(<S ID="Unit_Yes">Ja</S>)");
  const struct {
    const char* file;
    const char* content;
    const char* className;
    const char* text;
  } cases[] = {
      {"broken.xml", "<LanguageData>\n  <Strings><S ID=x>", "EXmlError", "Error parsing element attribute at line 2, column 18"},
      {"empty.xml", "", "EXmlError", "Document Root is empty"},
      {"comment.xml", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "EXmlError", "Document Root is empty"},
      {"root.xml", "<Language><Strings/><Components/></Language>", "EXmlError", "Wrong XML Language File"},
      {"nostrings.xml", "<LanguageData><Components/></LanguageData>", "EXmlError", "No Strings element"},
      {"nocomp.xml", "<LanguageData><Strings/></LanguageData>", "EXmlError", "No Components element"},
      {"two.xml", "<LanguageData><Strings/><Components><C ID='TfmA'><TfmA/><TfmB/></C></Components></LanguageData>",
       "EXmlError", "Only one node can be child"},
      {"text.xml", "<LanguageData><Strings/><Components><C ID='TfmA'>words</C></Components></LanguageData>",
       "EXmlError", "The entry of component \"TfmA\" holds text, not an element"},
  };
  for (const auto& c : cases) {
    // Loaded anew for every case, so that each one starts from the same locale even if an earlier
    // case went wrong.
    LocaleManager().LoadLocale(good);
    const QString path = WriteFile(c.file, QString::fromUtf8(c.content));
    const QString expectedStart = QStringLiteral("Language file \"%1\": ").arg(path);
    try {
      LocaleManager().LoadLocale(path);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.className) << c.file;
      EXPECT_TRUE(e.Message().startsWith(expectedStart) && e.Message().contains(c.text)) << e.Message().toStdString();
    }
    EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Ja") << c.file;
  }
  const QString missing = FFolder.FilePath("missing.xml");
  EXPECT_TRUE(RaisedMessage<EFOpenError>([&] { LocaleManager().LoadLocale(missing); }).contains(missing));
  // A folder in place of a file has to fail too, with its path in the message.
  EXPECT_TRUE(RaisedMessage<Exception>([&] { LocaleManager().LoadLocale(FFolder.Path()); }).contains(FFolder.Path()));
  EXPECT_EQ(TranslateString("Unit_Yes", "Yes"), "Ja");
  EXPECT_EQ(LocaleManager().PossibleLanguageFiles(), QStringList({good}));
}

TEST_F(LangTools, ReadsTheNativeName) {
  TLocaleManager& manager = LocaleManager();
  const QString french =
      WriteFile("fr.xml", "<LanguageData NativeName=\"Français\"><Strings/><Components/></LanguageData>");
  EXPECT_EQ(manager.ReadNativeName(french), QString::fromUtf8("Français"));

  const QString root = WriteFile("root.xml", "<Language NativeName=\"x\"/>");
  EXPECT_TRUE(RaisedMessage<EXmlError>([&] { manager.ReadNativeName(root); })
                  .startsWith("Wrong document element in " + root));
  // An empty file is reported here as a wrong document element, whereas LoadLocale() calls it an
  // empty document root.
  const QString empty = WriteFile("empty.xml", "");
  EXPECT_TRUE(RaisedMessage<EXmlError>([&] { manager.ReadNativeName(empty); })
                  .startsWith("Wrong document element in " + empty));
  const QString unnamed = WriteFile("unnamed.xml", "<LanguageData><Strings/><Components/></LanguageData>");
  EXPECT_TRUE(RaisedMessage<EXmlError>([&] { manager.ReadNativeName(unnamed); })
                  .startsWith("No language name defined in " + unnamed));
  // The name can be read from the first tag, but the missing end tag still makes the whole file an
  // error.
  const QString broken = WriteFile("broken.xml", "<LanguageData NativeName=\"x\">");
  EXPECT_TRUE(RaisedMessage<EXmlError>([&] { manager.ReadNativeName(broken); }).contains(broken));
}

// ---- sizes ----

TEST_F(LangTools, FormatsByteSizes) {
  const struct {
    int64_t size;
    const char* expected;
  } cases[] = {
      {-1, "-1"},
      {0, "0"},
      {1023, "1023"},
      {1024, "1 KB"},
      {1029, "1 KB"},           // 0.49 hundredths round to none
      {1034, "1.01 KB"},
      {1152, "1.12 KB"},        // 12.5 rounds to even
      {1408, "1.38 KB"},        // 37.5 rounds to even
      {1536, "1.50 KB"},
      {2047, "2 KB"},
      {1048575, "1024 KB"},     // 99.9 hundredths round up to the next whole unit
      {1048576, "1 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1 GB"},
      {int64_t(5) << 40, "5120 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.size), c.expected) << c.size;

  // A German default locale gives a decimal comma. The text is made under it, and the default is
  // set to US English before the comparison.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString german = FormatByteSize(1536);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(german, "1,50 KB");
}

TEST_F(LangTools, ByteSizeUnitsAreTranslatedAndTypeChecked) {
  LocaleManager().LoadLocale(WriteLanguage("de.xml", R"(<S ID="LangTools_Bytes">%d Byte</S>
      <S ID="LangTools_KBytes">%s KiB</S><S ID="LangTools_MBytes">%d MB</S>)"));
  // The number of bytes fits %d, while the larger units hand over a finished text such as 1.50 and
  // need %s. That is why %s KiB works and %d MB is refused further down.
  EXPECT_EQ(FormatByteSize(12), "12 Byte");
  EXPECT_EQ(FormatByteSize(1536), "1.50 KiB");
  // The file has no entry for gigabytes, so this unit falls back to English.
  EXPECT_EQ(FormatByteSize(1073741824), "1 GB");
  // A translation whose specifier does not fit the value is refused, never passed to printf.
  EXPECT_TRUE(RaisedMessage<EConvertError>([] { FormatByteSize(1048576); }).contains("%d MB"));
}

// ---- forms ----

TEST_F(LangTools, TranslatesAFormAndRestoresEnglish) {
  TTestForm f;
  f.Form.Prop("Width", TPropertyKind::pkInteger, qint64(300));
  // IDs are written in other cases than the component names, since matching ignores case. Bogus
  // names no property and Missing no component; both are passed over without stopping the rest.
  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(
    <TfmMain Caption="Hauptfenster " Left="+10" Width="-20" Items="eins&#10;zwei" Font="Arial" Columns="x" Bogus="y">
      <PANEL1 Caption="Tafel"><btnok Caption="Gut"/></PANEL1>
      <mnuFile Caption="&amp;Datei"><MNUOPEN Caption="Ö&amp;ffnen"/></mnuFile>
      <Missing Caption="ignored"/>
    </TfmMain>)"));

  // The second pass starts from values that are already translated, so it shows whether the
  // English originals are remembered: Left must not become 120, nor Width 260.
  for (int pass = 1; pass <= 2; ++pass) {
    Translate(f.Form);
    EXPECT_EQ(f.Form.Value("Caption"), "Hauptfenster") << pass;
    EXPECT_EQ(f.Form.Value("Left").toLongLong(), 110) << pass;  // relative to the English 100 each time
    EXPECT_EQ(f.Form.Value("Width").toLongLong(), 280) << pass;
    EXPECT_EQ(f.Form.Value("Items"), "eins\nzwei") << pass;
    EXPECT_EQ(f.Panel->Value("Caption"), "Tafel") << pass;
    EXPECT_EQ(f.Button->Value("Caption"), "Gut") << pass;
    EXPECT_EQ(f.MenuFile->Value("Caption"), "&Datei") << pass;
    EXPECT_EQ(f.MenuOpen->Value("Caption"), QString::fromUtf8("Ö&ffnen")) << pass;
  }
  EXPECT_EQ(f.Form.BeforeCount, 2);
  EXPECT_EQ(f.Form.AfterCount, 2);
  // An object property cannot be set from an attribute. It is skipped with a warning in each of
  // the two passes.
  EXPECT_EQ(GWarnings.filter("Unknown property type: TFont (name Font)").size(), 2);

  // Changed after the translation to show that going back to English resets only the properties a
  // translation had touched.
  f.Form.Property("Hint").Value = "set by code";
  LocaleManager().LoadDefaultLocale();
  Translate(f.Form);
  EXPECT_EQ(f.Form.Value("Caption"), "Main");
  EXPECT_EQ(f.Form.Value("Left").toLongLong(), 100);
  EXPECT_EQ(f.Form.Value("Width").toLongLong(), 300);
  EXPECT_EQ(f.Form.Value("Items"), "one\ntwo");
  EXPECT_EQ(f.Form.Value("Hint"), "set by code");  // never translated: left alone
  EXPECT_EQ(f.Panel->Value("Caption"), "Panel");
  EXPECT_EQ(f.Button->Value("Caption"), "OK");
  EXPECT_EQ(f.MenuFile->Value("Caption"), "&File");
  EXPECT_EQ(f.MenuOpen->Value("Caption"), "&Open");
  // The button is a child control and an owned component: restored once, inside its hooks.
  EXPECT_EQ(f.Button->BeforeCount, 3);
  EXPECT_EQ(f.Button->AfterCount, 3);
  EXPECT_EQ(f.Form.AfterCount, 3);
}

// A value with a sign is added to the English 100, so "-5" gives 95; one without a sign replaces
// it, so "50" gives 50 and "0" gives 0.
TEST_F(LangTools, IntegerValuesAreRelativeToEnglishWithASign) {
  const struct {
    const char* value;
    qint64 expected;
  } cases[] = {{"+10", 110}, {"-5", 95}, {"50", 50}, {"+10  ", 110}, {"0", 0}};
  for (const auto& c : cases) {
    TTestForm f;
    // Each case rewrites the same path, so a load has to read the file again although its name is
    // already known.
    LocaleManager().LoadLocale(WriteFormLanguage("de.xml", QStringLiteral("<TfmMain Left=\"%1\"/>").arg(c.value)));
    Translate(f.Form);
    // A second translation must not add the difference again: "+10" stays at 110.
    Translate(f.Form);
    EXPECT_EQ(f.Form.Value("Left").toLongLong(), c.expected) << c.value;
    LocaleManager().LoadDefaultLocale();
    Translate(f.Form);
    EXPECT_EQ(f.Form.Value("Left").toLongLong(), 100) << c.value;
  }
}

TEST_F(LangTools, AttributesApplyLastToFirstAndEqualValuesAreLeftAlone) {
  TTestForm f;
  // Both name the property Caption; the first written is applied last.
  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(<TfmMain caption="Erstes" Caption="Zweites"/>)"));
  Translate(f.Form);
  EXPECT_EQ(f.Form.Value("Caption"), "Erstes");

  TTestForm same;
  LocaleManager().LoadLocale(WriteFormLanguage("same.xml", R"(<TfmMain Caption="Main" Left="100"/>)"));
  Translate(same.Form);
  EXPECT_EQ(same.Form.SetCount, 0);
  // As nothing was written, there is no English value to remember, and the component gets no cache
  // entry.
  EXPECT_EQ(LocaleManager().NeutralLocaleDataCache().FindComponentInfo(&same.Form), nullptr);
}

// Attributes are applied from last to first, so the bad Left comes before Caption. That Caption
// and the panel are still translated shows that the failure stops neither the element nor its
// children.
TEST_F(LangTools, BadValueIsSkippedAndTheRestApplied) {
  TTestForm f;
  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(<TfmMain Caption="Haupt" Left="+abc"><Panel1 Caption="Tafel"/></TfmMain>)"));
  Translate(f.Form);
  EXPECT_EQ(f.Form.Value("Caption"), "Haupt");
  EXPECT_EQ(f.Form.Value("Left").toLongLong(), 100);
  EXPECT_EQ(f.Panel->Value("Caption"), "Tafel");
  // The sign is split off before the number is read, so the warning quotes abc without the plus.
  EXPECT_EQ(GWarnings.filter("'abc' is not a valid integer value").size(), 1);
}

TEST_F(LangTools, ChildControlsComeBeforeOwnedComponents) {
  TTestComponent form("TfmMain", "fmMain");
  TTestComponent& control = form.Own("TPanel", "Panel1", &form);
  control.Prop("Caption", TPropertyKind::pkText, "control");
  // A component owned under the same name but not a child control.
  TTestComponent& action = form.Own("TAction", "panel1");
  action.Prop("Caption", TPropertyKind::pkText, "action");
  TTestComponent& other = form.Own("TAction", "acOther");
  other.Prop("Caption", TPropertyKind::pkText, "other");
  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(<TfmMain><PANEL1 Caption="1"/><AcOther Caption="2"/></TfmMain>)"));

  // PANEL1 fits both the child control and the owned action, and the control wins. acOther is no
  // child control and is found among the owned components.
  Translate(form);
  EXPECT_EQ(control.Value("Caption"), "1");
  EXPECT_EQ(action.Value("Caption"), "action");
  EXPECT_EQ(other.Value("Caption"), "2");
}

TEST_F(LangTools, FileWithoutAnEntryLeavesTheFormInThePreviousLanguage) {
  TTestForm f;
  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(<TfmMain Caption="Haupt"/>)"));
  Translate(f.Form);
  LocaleManager().LoadLocale(WriteLanguage("fr.xml", R"(<S ID="Unit_Yes">Oui</S>)"));
  Translate(f.Form);
  // Without an entry for TfmMain in the new file, the form is not even set back to English.
  EXPECT_EQ(f.Form.Value("Caption"), "Haupt");
  // Looked up by the class name, ignoring case.
  TTestNode node(f.Form);
  LocaleManager().LoadLocale(FFolder.FilePath("de.xml"));
  // Changed by hand, so that the next check can tell a real translation from a value left over.
  f.Form.Property("Caption").Value = "changed";
  // This overload takes the ID of the entry from the caller instead of the node's class name.
  CurrentLocale().TranslateComponent("tfmmain", node);
  EXPECT_EQ(f.Form.Value("Caption"), "Haupt");
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { CurrentLocale().TranslateComponent("", node); }).startsWith("ID is empty"));
}

TEST_F(LangTools, HooksRunAroundEnglishAndAfterAFailure) {
  TTestForm f;
  // Nothing translated yet: English only calls the form's hooks.
  Translate(f.Form);
  EXPECT_EQ(f.Form.BeforeCount, 1);
  EXPECT_EQ(f.Form.AfterCount, 1);
  EXPECT_EQ(f.Button->BeforeCount, 0);

  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(<TfmMain Caption="Haupt"><Panel1><btnOK Caption="Gut"/></Panel1></TfmMain>)"));
  // The button's hook throws in the middle of the tree, after the form's own first hook has run.
  f.Button->FailBefore = true;
  EXPECT_TRUE(RaisedMessage<Exception>([&] { Translate(f.Form); }).startsWith("hook failed"));
  EXPECT_EQ(f.Form.BeforeCount, 2);
  // The error reaches the caller, but the form's closing hook must still run, so that its hooks
  // stay paired.
  EXPECT_EQ(f.Form.AfterCount, 2);
}

TEST_F(LangTools, FreedComponentsLeaveTheCache) {
  // Belongs to the manager made in SetUp, so the reference must not be used after
  // FreeLocaleManager().
  TNeutralLocaleDataCache& cache = LocaleManager().NeutralLocaleDataCache();
  LocaleManager().LoadLocale(WriteFormLanguage("de.xml", R"(<TfmMain Caption="Haupt" Left="+1"><Panel1 Caption="Tafel"/></TfmMain>)"));
  {
    TTestForm f;
    Translate(f.Form);
    // The cache holds the English values under the component's address, and property names are
    // looked up ignoring case: LEFT finds 100, the value before +1 was added.
    ASSERT_NE(cache.FindPropertyInfo(&f.Form, "LEFT"), nullptr);
    EXPECT_EQ(cache.FindPropertyInfo(&f.Form, "LEFT")->FPropertyValue.toLongLong(), 100);
    EXPECT_EQ(cache.FindPropertyInfo(f.Panel, "caption")->FPropertyValue, "Panel");
  }
  // The form and its panel are destroyed by now, and their callbacks must have removed the
  // entries. A leftover one could be taken for a new component at the same address.
  EXPECT_TRUE(cache.IsEmpty());

  // A form that outlives the manager is freed safely.
  TTestForm late;
  Translate(late.Form);
  // The form is destroyed only after this call, so its callbacks run when the manager and its
  // cache are gone, and they must cope with that.
  FreeLocaleManager();
}

}  // namespace

TEST(FormatDefaultDateTime, ShortDateAndLongTimeOfTheUsersLocaleWithoutTheTimeAtMidnight) {
  // A default-constructed QLocale is a copy of the current default, which is needed to put it back
  // at the end because no fixture does so here.
  const QLocale previous;
  const struct {
    QLocale Locale;
    DateTime Value;
    const char* Text;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), EncodeDateTime(2023, 7, 8, 14, 34, 56), "7/8/23 2:34:56 PM"},
      {QLocale(QLocale::English, QLocale::UnitedStates), EncodeDateTime(2023, 1, 3), "1/3/23"},
      {QLocale(QLocale::German, QLocale::Germany), EncodeDateTime(2023, 7, 8, 14, 34, 56), "08.07.23 14:34:56"},
      {QLocale(QLocale::German, QLocale::Germany), EncodeDateTime(2023, 1, 3, 0, 0, 1), "03.01.23 00:00:01"},
  };
  for (const auto& c : cases) {
    QLocale::setDefault(c.Locale);
    EXPECT_EQ(FormatDefaultDateTime(c.Value), QString::fromUtf8(c.Text)) << c.Text;
  }
  QLocale::setDefault(previous);
}
