/*
 * Shows the about box, checks that the version has the expected form, then clicks each listed link
 * and compares the addresses the fixture recorded with the labels' own.
 */
#include "tests/support/GuiTest.h"

#include <QRegularExpression>
#include <QTest>

#include "app/UORVAboutCorva.h"

class AboutBox : public GuiTest {};

TEST_F(AboutBox, ShowsTheBuildsVersionAndOpensEachLinkOnlyWhenClicked) {
  TfmCorvaAboutBox box(nullptr);
  box.show();
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                  .match(Find<QLabel>(box, QStringLiteral("LabelVersionNumber"))->text())
                  .hasMatch());
  Screenshot(box, QStringLiteral("AboutBox"));
  EXPECT_TRUE(OpenedUrls().isEmpty());
  const char* links[] = {"labProductName", "labMaker", "labRelatedSoftware", "labVaultiq", "labKeepfast"};
  QStringList addresses;
  for (const char* name : links) {
    auto* link = Find<TLinkLabel>(box, QString::fromLatin1(name));
    ASSERT_TRUE(link);
    QTest::mouseClick(link, Qt::LeftButton);
    addresses << link->Address();
  }
  EXPECT_EQ(OpenedUrls(), addresses);
  // removeDuplicates changes the list and returns how many entries it took out, so it comes after
  // the comparison.
  EXPECT_EQ(addresses.removeDuplicates(), 0) << "each link has its own page";
}
