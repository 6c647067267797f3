/*
 * Checks which addresses a link may open and which mouse button opens them. Opened addresses are
 * collected in OpenedUrls, so the tests compare that list with the expected one.
 */
#include "tests/support/GuiTest.h"

#include <QTest>
#include <QUrl>

#include "common/forms/LinkLabel.h"

class LinkLabel : public GuiTest {};

// Web pages and local files that exist open on the desktop; any other kind of address never does.
TEST_F(LinkLabel, OpensOnlyWebPagesAndLocalFiles) {
  TempFolder folder;
  const QString file = folder.FilePath(QStringLiteral("Read Me.txt"));
  WriteFileBytes(file, "text");
  // A full path is opened as a file URL. The bare name "Read Me.txt" is refused although the file
  // exists under its full path, and "https:relative" is refused because it names no host.
  const struct {
    QString address;
    QString opened;  // empty: refused
  } cases[] = {
      {QStringLiteral("https://www.example.org/Path/Page?A=B#Part"), QStringLiteral("https://www.example.org/Path/Page?A=B#Part")},
      {QStringLiteral("http://example.org/"), QStringLiteral("http://example.org/")},
      {file, QUrl::fromLocalFile(file).toString()},
      {QUrl::fromLocalFile(file).toString(), QUrl::fromLocalFile(file).toString()},
      {folder.FilePath(QStringLiteral("missing.txt")), QString()},
      {QStringLiteral("Read Me.txt"), QString()},
      {QStringLiteral("javascript:alert(1)"), QString()},
      {QStringLiteral("ftp://example.org/file"), QString()},
      {QStringLiteral("mailto:someone@example.org"), QString()},
      {QStringLiteral("https:relative"), QString()},
      {QString(), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    // The list is shared by the cases; an entry left from the previous one would spoil the
    // comparison.
    OpenedUrls().clear();
    EXPECT_EQ(OpenLinkAddress(c.address), !c.opened.isEmpty());
    EXPECT_EQ(OpenedUrls(), c.opened.isEmpty() ? QStringList() : QStringList{c.opened});
  }
}

TEST_F(LinkLabel, AClickOpensTheAddressAndATranslatedCaptionKeepsIt) {
  QWidget window;
  auto* link = new TLinkLabel(QStringLiteral("labSite"), QStringLiteral("Our site"), &window);
  link->SetAddress(QStringLiteral("https://www.example.org/"));
  window.show();
  // The caption is separate from the address, so a translation must not change where the link
  // leads.
  link->setText(QStringLiteral("Unsere Seite"));
  QTest::mouseClick(link, Qt::RightButton);
  // Checked before the left click, so the single address found later can come only from that
  // click.
  EXPECT_TRUE(OpenedUrls().isEmpty());
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(OpenedUrls(), QStringList({"https://www.example.org/"}));
}
