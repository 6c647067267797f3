/*
 * Covers two things: keeping a window's place, size and extra parameters in an options store, and
 * painting a band of graded lines. TControlSettings is attached to a widget and writes under a
 * branch named after the widget's class or object name, on request or when the widget is
 * destroyed. The tests compare the resulting store text or reload it into another widget. The
 * drawing tests paint into a small white image and read single pixels back.
 */
#include <QImage>
#include <QPainter>
#include <memory>

#include "common/OptionsTools.h"
#include "common/forms/VCLTools.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

namespace {

// Q_OBJECT gives the probe a class name of its own in Qt's meta-object system; without it the
// probe would report itself as QWidget there.
class TfmLayoutProbe : public QWidget {
  Q_OBJECT
};

class ControlSettingsTest : public GuiTest {
 protected:
  // Held by the fixture, so the stored text can still be read after a widget and its settings are
  // gone.
  std::shared_ptr<TINIOptions> FOptions = std::make_shared<TINIOptions>();
};

TEST_F(ControlSettingsTest, RefusesAMissingOrNonControlOwner) {
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([] { TControlSettings settings(nullptr); })
                  .startsWith("AOwner is not assigned"));
  QObject notAControl;
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { new TControlSettings(&notAControl); })
                  .startsWith("AOwner is not TControl"));
  // The constructor raised, so no half-built settings object may remain among the owner's
  // children.
  EXPECT_TRUE(notAControl.children().isEmpty());
}

TEST_F(ControlSettingsTest, BranchesEndWithTheDelimiterAndNameTheOwner) {
  QWidget owner;
  owner.setObjectName(QStringLiteral("fmProbe"));
  auto* settings = new TControlSettings(&owner);
  // Options must be set before the branch; the other order raises.
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { settings->SetMasterBranch(QStringLiteral("X")); })
                  .startsWith("Options not assigned"));
  settings->SetOptions(FOptions);
  settings->SetMasterBranch(QStringLiteral("Layouts"));
  EXPECT_EQ(settings->MasterBranch(), "Layouts/");
  // The delimiter is added only where it is missing, so both spellings give "Layouts/" and not
  // "Layouts//".
  settings->SetMasterBranch(QStringLiteral("Layouts/"));
  EXPECT_EQ(settings->MasterBranch(), "Layouts/");
  EXPECT_EQ(settings->OwnerBranch(), "Layouts/QWidget/");
  // The class name is used by default; this switches to the object name, which then has to be set
  // on the owner.
  settings->SetByClassName(false);
  EXPECT_EQ(settings->OwnerBranch(), "Layouts/fmProbe/");
}

TEST_F(ControlSettingsTest, SaveWritesThePlaceSizeAndParametersUnderTheOwnersBranch) {
  QWidget owner;
  owner.setObjectName(QStringLiteral("fmProbe"));
  owner.setGeometry(30, 40, 500, 300);
  // The last argument picks the branch: false stores under ByName and the object name, true under
  // ByClassName and the class name.
  TControlSettings* settings = AttachControlSettings(&owner, FOptions, false);
  settings->AdditionalParameters().Add(QStringLiteral("Splitter=120"));
  settings->AdditionalParameters().Add(QStringLiteral("Column=Name"));
  settings->Save();
  // The text is compared whole, so the order of sections and keys and the CRLF line ends are part
  // of the expectation. The parameters get a section of their own below the owner's.
  EXPECT_EQ(FOptions->GetText(),
            "[ByName/fmProbe]\r\nLeft=30\r\nTop=40\r\nWidth=500\r\nHeight=300\r\n\r\n[ByName]\r\n\r\n"
            "[ByName/fmProbe/AdditionalParameters7A4060872CAF48E88E90749AEF5102E9]\r\n"
            "Splitter=120\r\nColumn=Name\r\n\r\n");
}

TEST_F(ControlSettingsTest, LoadKeepsWhatTheStoreLacksAndReplacesTheParameters) {
  FOptions->SetText(QStringLiteral("[ByClassName/QWidget]\r\nTop=70\r\nWidth=420\r\n"
                                   "[ByClassName/QWidget/AdditionalParameters7A4060872CAF48E88E90749AEF5102E9]\r\n"
                                   "Splitter=99\r\n"));
  QWidget owner;
  owner.setGeometry(10, 20, 300, 200);
  auto* settings = new TControlSettings(&owner);
  settings->AdditionalParameters().Add(QStringLiteral("Old=1"));
  settings->SetOptions(FOptions);
  settings->SetMasterBranch(QStringLiteral("ByClassName"));
  settings->Load();
  // Only Top and Width are stored, so Left 10 and Height 200 stay from the widget while 20 becomes
  // 70 and 300 becomes 420.
  EXPECT_EQ(owner.geometry(), QRect(10, 70, 420, 200));
  // Parameters are replaced as a whole, not merged: "Old=1" is gone.
  EXPECT_EQ(settings->AdditionalParameters().Text(), "Splitter=99\r\n");

  QWidget untouched;
  untouched.setGeometry(5, 6, 70, 80);
  // Attaching to an empty store must leave the geometry alone rather than set it to zeros.
  AttachControlSettings(&untouched, std::make_shared<TINIOptions>(), true);
  EXPECT_EQ(untouched.geometry(), QRect(5, 6, 70, 80));
}

TEST_F(ControlSettingsTest, LoadAndSaveNeedOptionsAndAnAttachedOwner) {
  QWidget owner;
  auto* settings = new TControlSettings(&owner);
  EXPECT_FALSE(settings->CanSave());
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { settings->Save(); }).startsWith("Options are not assigned"));
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { settings->Load(); }).startsWith("Options are not assigned"));
  settings->SetOptions(FOptions);
  EXPECT_TRUE(settings->CanLoad());
  // The owner announces its end: one save, then the component is detached and saves no more.
  owner.move(11, 12);
  // Emitted by hand while the widget still exists, so the settings object can be examined after it
  // has detached itself.
  emit owner.destroyed(&owner);
  EXPECT_FALSE(settings->Attached());
  // No master branch was set, so the section is the bare class name.
  EXPECT_EQ(FOptions->GetAsInteger(QStringLiteral("QWidget/Left")), 11);
  EXPECT_FALSE(settings->CanSave());
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { settings->Save(); })
                  .startsWith("Component for saving is not attached"));
  FOptions->Clear();
}

TEST_F(ControlSettingsTest, FreeingTheOwnerSavesOnce) {
  auto owner = std::make_unique<QWidget>();
  owner->setGeometry(15, 25, 350, 250);
  AttachControlSettings(owner.get(), FOptions, true);
  // Nothing calls Save here; the geometry has to be written while the owner is being destroyed.
  // With no parameters, their section is not written.
  owner.reset();
  EXPECT_EQ(FOptions->GetText(), "[ByClassName/QWidget]\r\nLeft=15\r\nTop=25\r\nWidth=350\r\nHeight=250\r\n\r\n"
            "[ByClassName]\r\n\r\n");
}

TEST_F(ControlSettingsTest, DoSaveSavesEveryAttachedSettingsOfTheControl) {
  QWidget owner;
  owner.setObjectName(QStringLiteral("fmProbe"));
  owner.setGeometry(1, 2, 300, 400);
  AttachControlSettings(&owner, FOptions, false);
  AttachControlSettings(&owner, FOptions, true);
  auto* inactive = new TControlSettings(&owner);
  inactive->SetOptions(FOptions);
  inactive->SetMasterBranch(QStringLiteral("Inactive"));
  // Options and branch are both set, so being inactive is the only reason its section may be
  // absent.
  inactive->SetActive(false);
  TControlSettings::DoSave(&owner);
  EXPECT_TRUE(FOptions->SectionExists(QStringLiteral("ByName/fmProbe")));
  EXPECT_TRUE(FOptions->SectionExists(QStringLiteral("ByClassName/QWidget")));
  EXPECT_FALSE(FOptions->SectionExists(QStringLiteral("Inactive/QWidget")));
}

TEST_F(ControlSettingsTest, AWindowsLayoutComesBackAfterARestart) {
  TempFolder folder;
  const QString file = folder.FilePath(QStringLiteral("Layout.ini"));
  {
    auto options = std::make_shared<TINIOptions>();
    options->SetFileName(file);
    auto window = std::make_unique<TfmLayoutProbe>();
    TControlSettings* settings = AttachControlSettings(window.get(), options, true);
    window->show();
    window->setGeometry(120, 90, 640, 360);
    settings->AdditionalParameters().Add(QStringLiteral("Splitter=200"));
    // The window goes first because its destruction writes the layout into the options; saving the
    // file before that would leave the layout out.
    window.reset();
    options->Save();
  }
  RestartApplication();
  // A new store filled from the file, so nothing can carry over in memory. It must be loaded
  // before the settings are attached, as they read their values from it.
  auto options = std::make_shared<TINIOptions>();
  options->SetFileName(file);
  options->Load();
  TfmLayoutProbe window;
  TControlSettings* settings = AttachControlSettings(&window, options, true);
  window.show();
  EXPECT_EQ(window.geometry(), QRect(120, 90, 640, 360));
  EXPECT_EQ(settings->AdditionalParameters().Values(QStringLiteral("Splitter")), "200");
}

// ---- DrawGradientLines ----

constexpr QRgb kBackground = 0xFFFFFFFF;

// The image is larger than the band, so that pixels around it show whether the drawing went too
// far.
QImage Draw(int x1, int y1, int x2, int y2, QColor color, int height = 40) {
  QImage image(6, height, QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  DrawGradientLines(x1, y1, x2, y2, painter, color, 3);
  return image;
}

TEST(DrawGradientLines, DarkensRowsAwayFromTheRowAtTwoThirds) {
  // Y1 = 30, Y2 = 33: mid = 32; row 31 is 1 away, row 30 two, row 32 is the base colour.
  const QImage image = Draw(0, 30, 4, 33, QColor(90, 150, 210));
  // Row 30 is the first drawn and row 33 is already outside. A channel loses its value * distance
  // / 96, rounded: for red 90, row 31 loses 0.94, giving 89, and row 30 loses 1.88, giving 88.
  EXPECT_EQ(image.pixel(0, 29), kBackground);
  EXPECT_EQ(QColor(image.pixel(0, 30)), QColor(88, 147, 206));
  EXPECT_EQ(QColor(image.pixel(0, 31)), QColor(89, 148, 208));
  EXPECT_EQ(QColor(image.pixel(3, 32)), QColor(90, 150, 210));
  EXPECT_EQ(image.pixel(0, 33), kBackground);
  // The end point of each line is not drawn.
  EXPECT_EQ(image.pixel(4, 31), kBackground);
}

TEST(DrawGradientLines, RoundsHalvesToEvenAndLeavesThePenAtTheLastRow) {
  // mid = 12: row 11 loses c / 36; 18 / 36 = 0.5 rounds to 0, 54 / 36 = 1.5 to 2, 90 / 36 = 2.5 to 2.
  QImage image(4, 20, QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  DrawGradientLines(0, 10, 3, 13, painter, QColor(18, 54, 90), 3);
  EXPECT_EQ(QColor(image.pixel(0, 11)), QColor(18, 52, 88));
  // Rows above the middle come first, so the last row drawn is 12, in the base colour.
  EXPECT_EQ(painter.pen().color(), QColor(18, 54, 90));
  // The painter's pen and brush are not put back, so a caller that goes on painting has to set its
  // own again.
  EXPECT_EQ(painter.brush().color(), QColor(18, 54, 90));
}

TEST(DrawGradientLines, EqualEndsSetSinglePixelsAndABandAtRowZeroKeepsTheColour) {
  // With equal ends, leaving out the end point would draw nothing, so one pixel is set in each row
  // instead.
  const QImage pixels = Draw(2, 30, 2, 33, QColor(90, 150, 210));
  EXPECT_EQ(QColor(pixels.pixel(2, 31)), QColor(89, 148, 208));
  EXPECT_EQ(pixels.pixel(1, 31), kBackground);
  EXPECT_EQ(pixels.pixel(3, 31), kBackground);

  // Y1 = 0, Y2 = 2: mid = 0, nothing to scale by.
  const QImage top = Draw(0, 0, 4, 2, QColor(90, 150, 210));
  EXPECT_EQ(QColor(top.pixel(0, 0)), QColor(90, 150, 210));
  // Row 1 is one row away from the middle and would normally be darker, but here it keeps the base
  // colour.
  EXPECT_EQ(QColor(top.pixel(0, 1)), QColor(90, 150, 210));
  EXPECT_EQ(top.pixel(0, 2), kBackground);
}

}  // namespace

#include "TestVCLTools.moc"
