/*
 * Checks that a form's texts and geometry follow the chosen language and return to English. A
 * probe form is built from named controls with English texts and is translated at the end of its
 * constructor. The tests write a language file, load it into the locale manager, retranslate the
 * open forms and read the controls back by object name. The loaded locale outlives a single test,
 * so the fixture puts the default one back. A second probe, a frame, is translated through an
 * entry of its own.
 */
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/LangTools.h"
#include "common/forms/WidgetTranslation.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

namespace {

// A form as the program's forms are built: named controls, a frame inside, an action and a menu,
// and texts built in code that follow the language.
class TfmProbe : public QWidget, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  TfmProbe() {
    setObjectName(QStringLiteral("fmProbe"));
    setWindowTitle(QStringLiteral("Probe"));
    setGeometry(100, 100, 300, 200);
    auto* group = new QGroupBox(QStringLiteral("Options"), this);
    group->setObjectName(QStringLiteral("gbOptions"));
    auto* button = new QPushButton(QStringLiteral("Start"), group);
    button->setObjectName(QStringLiteral("btnStart"));
    button->setToolTip(QStringLiteral("Starts it"));
    auto* edit = new QLineEdit(QStringLiteral("name"), this);
    edit->setObjectName(QStringLiteral("edName"));
    auto* combo = new QComboBox(this);
    combo->setObjectName(QStringLiteral("cbMode"));
    combo->addItems({QStringLiteral("Fast"), QStringLiteral("Careful")});
    // The second item is selected so that a test can see the selection survive when the items are
    // replaced: "Careful" has to turn into "Sorgfältig", not fall back to the first item.
    combo->setCurrentIndex(1);
    auto* action = new QAction(QStringLiteral("Scan"), this);
    action->setObjectName(QStringLiteral("acScan"));
    auto* menu = new QMenu(QStringLiteral("File"), this);
    menu->setObjectName(QStringLiteral("miFile"));
    auto* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("miQuit"));
    Frame = new QWidget(this);
    Frame->setObjectName(QStringLiteral("FrSide"));
    auto* frameLabel = new QLabel(QStringLiteral("Left"), Frame);
    frameLabel->setObjectName(QStringLiteral("labSide"));
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pcPages"));
    // The page starts without a parent. addTab hands it to the tab widget, which makes it a
    // descendant of the form that a search by name can reach.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsFirst"));
    pages->addTab(page, QStringLiteral("First"));
    Status = new QLabel(this);
    // Status has no object name and no entry among the components, so its text comes only from
    // here. It must exist before this call.
    AfterTranslation();
    TranslateForm(*this);
  }

  // Counts the notifications, so that a test can tell that each retranslation announced itself.
  void BeforeTranslation() override { ++Before; }
  void AfterTranslation() override {
    // The second argument is the English text that comes back under the default locale; under
    // German the Strings entry with this ID replaces it.
    Status->setText(TranslateString(QStringLiteral("UProbe_Status"), QStringLiteral("Ready")));
  }

  // Reads the caption through the same kind of node the translation uses, so one helper serves
  // group boxes, buttons, actions, menus, labels and tab pages. The name must belong to an object
  // inside the form, because the found pointer is dereferenced as it is.
  QString Text(const char* name) const {
    const QObject* object = findChild<QObject*>(QLatin1String(name));
    TQtTranslatableNode node(*const_cast<QObject*>(object));
    return node.GetProperty(QStringLiteral("Caption")).toString();
  }

  QWidget* Frame;
  QLabel* Status;
  int Before = 0;
};

// The elements nest as the controls do and carry their object names. A signed Left or Width is a
// shift from the English value, and &#10; separates the items of the combo box.
const char* const kGerman = R"(<?xml version="1.0" encoding="UTF-8"?>
<LanguageData NativeName="Deutsch">
  <Strings><S ID="UProbe_Status">Bereit</S></Strings>
  <Components>
    <C ID="TfmProbe">
      <TfmProbe Caption="Probe DE" Left="+10" Width="-50">
        <gbOptions Caption="Optionen"><btnStart Caption="Los" Hint="Startet es"/></gbOptions>
        <edName Text="Name"/>
        <cbMode Items="Schnell&#10;Sorgfältig&#10;"/>
        <acScan Caption="Vergleichen"/>
        <miFile Caption="Datei"><miQuit Caption="Beenden"/></miFile>
        <FrSide><labSide Caption="Links"/></FrSide>
        <pcPages><tsFirst Caption="Erste"/></pcPages>
      </TfmProbe>
    </C>
  </Components>
</LanguageData>)";

class WidgetTranslationTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    FGerman = FFolder.FilePath(QStringLiteral("Deutsch.xml"));
    WriteFileBytes(FGerman, kGerman);
  }
  void TearDown() override {
    LocaleManager().LoadDefaultLocale();
    GuiTest::TearDown();
  }

  TempFolder FFolder;
  QString FGerman;
};

TEST_F(WidgetTranslationTest, LanguageFileReachesEveryKindOfControlByName) {
  TfmProbe form;
  LocaleManager().LoadLocale(FGerman);
  RetranslateForms();
  EXPECT_EQ(form.windowTitle(), "Probe DE");
  // Left 100 + 10 gives 110 and width 300 - 50 gives 250; top and height have no attribute and
  // keep their English values.
  EXPECT_EQ(form.geometry(), QRect(110, 100, 250, 200));
  EXPECT_EQ(form.Text("gbOptions"), "Optionen");
  EXPECT_EQ(form.Text("btnStart"), "Los");
  EXPECT_EQ(Find<QPushButton>(form, QStringLiteral("btnStart"))->toolTip(), "Startet es");
  EXPECT_EQ(Find<QLineEdit>(form, QStringLiteral("edName"))->text(), "Name");
  auto* combo = Find<QComboBox>(form, QStringLiteral("cbMode"));
  // The line break after the last item in the file must not add an empty third one.
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), "Sorgfältig");
  EXPECT_EQ(form.Text("acScan"), "Vergleichen");
  EXPECT_EQ(form.Text("miFile"), "Datei");
  EXPECT_EQ(form.Text("miQuit"), "Beenden");
  EXPECT_EQ(form.Text("labSide"), "Links");
  // A page has no visible text of its own; its caption shows on the tab that holds it.
  EXPECT_EQ(Find<QTabWidget>(form, QStringLiteral("pcPages"))->tabText(0), "Erste");
  EXPECT_EQ(form.Status->text(), "Bereit");
}

TEST_F(WidgetTranslationTest, ShiftsStayRelativeToEnglishAndEnglishComesBack) {
  TfmProbe form;
  LocaleManager().LoadLocale(FGerman);
  RetranslateForms();
  // The second pass catches shifts that add up: applied to the current geometry instead of the
  // English one, they would give 120 and 200.
  RetranslateForms();
  EXPECT_EQ(form.x(), 110);
  EXPECT_EQ(form.width(), 250);

  LocaleManager().LoadDefaultLocale();
  RetranslateForms();
  EXPECT_EQ(form.windowTitle(), "Probe");
  EXPECT_EQ(form.geometry(), QRect(100, 100, 300, 200));
  EXPECT_EQ(form.Text("btnStart"), "Start");
  EXPECT_EQ(form.Text("miQuit"), "Quit");
  EXPECT_EQ(form.Text("tsFirst"), "First");
  EXPECT_EQ(Find<QComboBox>(form, QStringLiteral("cbMode"))->itemText(0), "Fast");
  EXPECT_EQ(form.Status->text(), "Ready");
  // RetranslateForms ran three times above; the lower bound leaves open whether the translation in
  // the constructor counts as well.
  EXPECT_GE(form.Before, 3);
}

TEST_F(WidgetTranslationTest, AFormMadeAfterTheSwitchIsTranslatedAtCreation) {
  // The locale is loaded before the form exists and RetranslateForms is not called, so the German
  // texts can come only from the constructor.
  LocaleManager().LoadLocale(FGerman);
  TfmProbe form;
  EXPECT_EQ(form.windowTitle(), "Probe DE");
  EXPECT_EQ(form.Status->text(), "Bereit");
}

// A frame: translated by its own class name, wherever it is placed.
class TFrProbe : public QWidget {
  Q_OBJECT

 public:
  // Unlike the plain Frame inside TfmProbe, whose label is translated through the form's entry,
  // this frame calls TranslateForm on itself.
  explicit TFrProbe(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrProbe"));
    auto* label = new QLabel(QStringLiteral("Right"), this);
    label->setObjectName(QStringLiteral("labSide"));
    TranslateForm(*this);
  }
};

TEST_F(WidgetTranslationTest, FramesFollowALanguageSwitchByTheirOwnEntry) {
  const QString file = FFolder.FilePath(QStringLiteral("Frames.xml"));
  WriteFileBytes(file, R"(<LanguageData NativeName="Deutsch"><Strings/><Components>
      <C ID="TFrProbe"><TFrProbe><labSide Caption="Rechts"/></TFrProbe></C>
    </Components></LanguageData>)");
  // The window is a plain widget without an entry in the file, so the switch has to reach the
  // frame below it. The window owns the frame.
  QWidget window;
  auto* frame = new TFrProbe(&window);
  LocaleManager().LoadLocale(file);
  RetranslateForms();
  EXPECT_EQ(Find<QLabel>(*frame, QStringLiteral("labSide"))->text(), "Rechts");
  LocaleManager().LoadDefaultLocale();
  RetranslateForms();
  EXPECT_EQ(Find<QLabel>(*frame, QStringLiteral("labSide"))->text(), "Right");
}

}  // namespace

#include "TestWidgetTranslation.moc"
