// Draws the pictures the first-steps pages link to: sketches of the main window with a compared
// project and of the progress window of a run. Run it with the pages' picture folder
// (app/data/FirstSteps/eng/Pics) after the windows change, and commit what it writes.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor kWindow(0xF3, 0xF3, 0xF3);
const QColor kFrame(0x9A, 0xA4, 0xB0);
const QColor kTitle(0x2F, 0x55, 0x7F);
const QColor kText(0x20, 0x20, 0x20);
const QColor kSelected(0xD6, 0xE6, 0xF7);

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed layout whatever
// the screen's resolution.
QFont Font(int pixels, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// A window frame with its title bar; returns the client area.
QRect DrawWindow(QPainter& p, const QRect& outer, const QString& title) {
  p.setPen(kFrame);
  p.setBrush(kWindow);
  // An outline one pixel wide covers one pixel more than the rectangle's size, hence the
  // shrinking: a frame 640 wide is drawn as 639 and covers columns 0 to 639.
  p.drawRect(outer.adjusted(0, 0, -1, -1));
  const QRect bar(outer.left() + 1, outer.top() + 1, outer.width() - 2, 26);
  p.fillRect(bar, kTitle);
  p.setPen(Qt::white);
  p.setFont(Font(13, true));
  p.drawText(bar.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
  // QRect's bottom() is the last row inside. For a 640 by 400 window the title bar takes rows 1 to
  // 26 and the client area rows 27 to 398, which leaves row 399 to the frame.
  return QRect(outer.left() + 1, bar.bottom() + 1, outer.width() - 2, outer.bottom() - bar.bottom() - 1);
}

// Leaves its own pen, brush and font set in the painter, so a caller that draws on must choose its
// own again. Focus changes only the colour of the outline.
void DrawButton(QPainter& p, const QRect& r, const QString& caption, bool focused = false) {
  p.setPen(focused ? kTitle : kFrame);
  p.setBrush(Qt::white);
  p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 3, 3);
  p.setPen(kText);
  p.setFont(Font(12));
  p.drawText(r, Qt::AlignCenter, caption);
}

constexpr int kNoAction = 2;

// The direction of one proposed action: an arrow to the right (1) or to the left (-1), or a cross
// for a deletion (0).
void DrawAction(QPainter& p, const QRect& r, int direction) {
  // Tested before the sign: 2 would otherwise pass as a direction to the right and stretch the
  // arrow to twice its length.
  if (direction == kNoAction) return;
  // Smoothing and the thick pen stay within this cell; the table's text and lines are drawn with
  // the caller's settings.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(r).center();
  if (direction == 0) {
    p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2.5));
    p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
    p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
  } else {
    const QColor colour = direction > 0 ? QColor(0x2E, 0x8B, 0x3A) : QColor(0x2A, 0x62, 0xB8);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath arrow;
    // Only the x offsets are multiplied by the direction, which mirrors one outline for both
    // arrows: the tip lies 10 to the right of the centre for 1 and 10 to the left for -1.
    arrow.moveTo(c + QPointF(-9 * direction, -3));
    arrow.lineTo(c + QPointF(2 * direction, -3));
    arrow.lineTo(c + QPointF(2 * direction, -8));
    arrow.lineTo(c + QPointF(10 * direction, 0));
    arrow.lineTo(c + QPointF(2 * direction, 8));
    arrow.lineTo(c + QPointF(2 * direction, 3));
    arrow.lineTo(c + QPointF(-9 * direction, 3));
    arrow.closeSubpath();
    p.drawPath(arrow);
  }
  p.restore();
}

// Lays the window out from top to bottom, placing most blocks by the edges of earlier ones. The
// heights are fixed, though: the project window ends at row 371 and the line of text at the bottom
// begins at 376, so a taller block above needs a taller image.
QImage MainWindow() {
  QImage image(640, 400, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  const QRect client = DrawWindow(p, image.rect(), QStringLiteral("Orvane Corva"));

  // The top bar: tabs, then the buttons of the Synchronization tab.
  const QStringList tabs = {QStringLiteral("File"), QStringLiteral("Project"), QStringLiteral("Synchronization"),
                            QStringLiteral("Windows"), QStringLiteral("Help")};
  int x = client.left() + 8;
  p.setFont(Font(12));
  for (const QString& tab : tabs) {
    // Measured in the regular font, also for the current tab, whose bold text has to fit into the
    // 20 pixels of padding.
    const int width = p.fontMetrics().horizontalAdvance(tab) + 20;
    const QRect r(x, client.top() + 6, width, 22);
    const bool current = tab == QLatin1String("Synchronization");
    p.setPen(kFrame);
    p.setBrush(current ? Qt::white : kWindow);
    p.drawRect(r);
    p.setPen(kText);
    p.setFont(Font(12, current));
    p.drawText(r, Qt::AlignCenter, tab);
    // Back to the regular font, since the next tab is measured with whatever font is set.
    p.setFont(Font(12));
    x += width + 2;
  }
  // The tabs begin 6 below the client's top and are 22 high, so at 28 the bar's upper edge falls
  // on their lower outline.
  const QRect bar(client.left() + 8, client.top() + 28, client.width() - 16, 46);
  p.setPen(kFrame);
  p.setBrush(Qt::white);
  p.drawRect(bar);
  x = bar.left() + 8;
  for (const QString& caption : {QStringLiteral("Compare"), QStringLiteral("Synchronize"),
                                 QStringLiteral("Left to right"), QStringLiteral("Right to left")}) {
    DrawButton(p, QRect(x, bar.top() + 8, 108, 30), caption, caption == QLatin1String("Compare"));
    // A button of 108 and a gap of 8.
    x += 116;
  }

  // One project window with the proposals of a comparison.
  const QRect project = DrawWindow(p, QRect(client.left() + 8, bar.bottom() + 10, client.width() - 16, 262),
                                   QStringLiteral("Documents"));
  // The project's client area starts at 10 and is 620 wide, so the middle is 320. The action cells
  // then cover 300 to 339, between the dividers at 298 and 342.
  const int middle = project.left() + project.width() / 2;
  const QRect header(project.left(), project.top(), project.width(), 24);
  p.fillRect(header, kWindow);
  p.setPen(kText);
  p.setFont(Font(12, true));
  p.drawText(QRect(project.left() + 8, header.top(), middle - 24 - project.left(), 24), Qt::AlignVCenter,
             QStringLiteral("Left: /home/anna/Documents"));
  p.drawText(QRect(middle + 26, header.top(), project.right() - middle - 30, 24), Qt::AlignVCenter,
             QStringLiteral("Right: /media/usb/Documents"));
  // An empty name means that the side lacks the item, and leading spaces indent a file below its
  // folder. Eight rows of 24 fill 161 to 352; a ninth would run past the project window's last
  // row, 370.
  const struct {
    const char* left;
    const char* right;
    int direction;
  } rows[] = {
      {"letters", "letters", kNoAction},   {"   offer.odt", "", 1},
      {"   thanks.odt", "   thanks.odt", -1}, {"reports", "reports", kNoAction},
      {"   summary.odt", "   summary.odt", 1}, {"", "   draft-old.txt", 0},
      {"photos", "", 1},                   {"   harbour.jpg", "", 1},
  };
  int y = header.bottom() + 1;
  p.setFont(Font(12));
  for (const auto& row : rows) {
    const QRect line(project.left(), y, project.width(), 24);
    // Marks the fifth row, the summary.odt pair. The fill comes before the texts and the arrow,
    // which it would otherwise cover.
    if (y == header.bottom() + 1 + 4 * 24) p.fillRect(line, kSelected);
    p.setPen(kText);
    p.drawText(QRect(project.left() + 8, y, middle - 24 - project.left(), 24), Qt::AlignVCenter,
               QString::fromLatin1(row.left));
    p.drawText(QRect(middle + 26, y, project.right() - middle - 30, 24), Qt::AlignVCenter,
               QString::fromLatin1(row.right));
    DrawAction(p, QRect(middle - 20, y, 40, 24), row.direction);
    y += 24;
  }
  // The dividers follow the rows so that the marked row's fill does not interrupt them.
  p.setPen(kFrame);
  p.drawLine(middle - 22, header.top(), middle - 22, project.bottom());
  p.drawLine(middle + 22, header.top(), middle + 22, project.bottom());

  // The number in this text is not computed: it has to match the rows above whose direction is not
  // kNoAction, six at present.
  p.setPen(kText);
  p.drawText(QRect(client.left() + 10, client.bottom() - 22, client.width() - 20, 20), Qt::AlignVCenter,
             QStringLiteral("6 actions proposed"));
  return image;
}

QImage ProgressWindow() {
  QImage image(460, 230, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  const QRect client = DrawWindow(p, image.rect(), QStringLiteral("Synchronizing"));
  const int left = client.left() + 16;
  const int width = client.width() - 32;
  p.setPen(kText);
  // Both bold captions are drawn before both values, so the font changes only once; each value
  // sits 18 below its caption.
  p.setFont(Font(12, true));
  p.drawText(QRect(left, client.top() + 12, width, 18), Qt::AlignVCenter, QStringLiteral("Folder"));
  p.drawText(QRect(left, client.top() + 52, width, 18), Qt::AlignVCenter, QStringLiteral("File"));
  p.setFont(Font(12));
  p.drawText(QRect(left, client.top() + 30, width, 18), Qt::AlignVCenter, QStringLiteral("reports/2026"));
  p.drawText(QRect(left, client.top() + 70, width, 18), Qt::AlignVCenter, QStringLiteral("summary.odt"));

  const QRect gauge(left, client.top() + 100, width, 22);
  p.setPen(kFrame);
  p.setBrush(Qt::white);
  p.drawRect(gauge);
  // Multiplied before dividing, since 62 / 100 alone is 0 in whole numbers. The gauge is 426 wide,
  // so 425 * 62 / 100 fills 263 pixels; 100 would fill 425 and stop just inside the outline. The
  // percentage written over it is a separate text to change along with it.
  p.fillRect(QRect(gauge.left() + 1, gauge.top() + 1, (gauge.width() - 1) * 62 / 100, gauge.height() - 1),
             QColor(0x4A, 0x90, 0xD9));
  p.setPen(kText);
  p.drawText(gauge, Qt::AlignCenter, QStringLiteral("62%"));
  p.drawText(QRect(left, gauge.bottom() + 8, width, 18), Qt::AlignVCenter, QStringLiteral("Files per second: 14"));

  // Placed from the right edge: with client.right() at 458, Cancel starts at 346 and Pause at 242,
  // which leaves 8 between them.
  DrawButton(p, QRect(client.right() - 16 - 2 * 96 - 8, client.bottom() - 42, 96, 30), QStringLiteral("Pause"));
  DrawButton(p, QRect(client.right() - 16 - 96, client.bottom() - 42, 96, 30), QStringLiteral("Cancel"), true);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <picture folder>\n", argv[0]);
    return 2;
  }
  // Set before the application object is built, because Qt picks its platform plugin there; this
  // one needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // The pictures are drawn here, after the application object exists, since Qt needs it to draw
  // text.
  const struct {
    const char* name;
    QImage image;
  } pictures[] = {{"MainWindow.png", MainWindow()}, {"Progress.png", ProgressWindow()}};
  for (const auto& picture : pictures) {
    const QString path = folder.filePath(QString::fromLatin1(picture.name));
    // The format follows from the ending of the name. The folder is not created, so a missing one
    // ends the run here with 1; a failure at the second picture leaves the first one written.
    if (!picture.image.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
