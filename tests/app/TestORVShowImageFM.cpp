/*
 * Saves pictures of chosen sizes in a temporary folder and opens them in TfmShowImage, to check
 * its size, title and place and what a broken file does. The large sizes are derived from the
 * primary screen, so they reach past its edges at any resolution.
 */
#include "tests/support/GuiTest.h"

#include <QImage>
#include <QLabel>
#include <QScreen>

#include "app/UORVShowImageFM.h"
#include "common/Exceptions.h"

class ShowImage : public GuiTest {
 protected:
  // Each call overwrites picture.png, so a returned path holds its picture only until the next
  // call. EXPECT is used because a fatal assertion cannot leave a function that returns a value.
  QString Picture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    const QString file = FFolder.FilePath(QStringLiteral("picture.png"));
    EXPECT_TRUE(picture.save(file));
    return file;
  }

  TempFolder FFolder;
};

// The window is the picture and 32 pixels; one that would reach past the screen's bottom or right
// edge stays on the top or left edge.
TEST_F(ShowImage, TheWindowFitsThePictureAndStaysOnTheScreen) {
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  // With 1000 pixels of available width, the wide picture has 1100 and its window 1132, so it must
  // stay at the left edge.
  const struct {
    QSize picture;
    bool atTop, atLeft;
  } cases[] = {
      {{100, 60}, false, false},
      {{screen.width() + 100, 40}, false, true},
      {{40, screen.height() + 100}, true, false},
      {{screen.width() + 100, screen.height() + 100}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture.width());
    TfmShowImage window(nullptr);
    window.ShowImage(Picture(c.picture), QStringLiteral("Settings"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings - Orvane Corva"));
    EXPECT_EQ(window.size(), c.picture + QSize(32, 32));
    // The place is checked with the window's frame included, while size() above leaves the frame
    // out.
    const QRect frame = window.frameGeometry();
    EXPECT_EQ(frame.top() == screen.top(), c.atTop);
    EXPECT_EQ(frame.left() == screen.left(), c.atLeft);
    if (!c.atTop) {
      EXPECT_LE(frame.bottom(), screen.bottom());
    }
    if (!c.atLeft) {
      EXPECT_LE(frame.right(), screen.right());
    }
  }
}

TEST_F(ShowImage, AFileThatIsNoPictureRaises) {
  const QString file = FFolder.FilePath(QStringLiteral("broken.png"));
  WriteFileBytes(file, "not a picture");
  TfmShowImage window(nullptr);
  // The file has a picture's name but not its data. The exception must come before the window is
  // shown.
  EXPECT_THROW(window.ShowImage(file, QStringLiteral("Broken")), Exception);
  EXPECT_FALSE(window.isVisible());
}
