/*
 * Loads a picture file, sizes the window round it, centres it over the owner or the screen, and
 * refits the picture whenever the window changes size. ShowImage keeps the full-size pixmap in
 * FPicture, and FitPicture derives the label's pixmap from that one each time, so repeated
 * resizing never shrinks an already shrunken copy.
 */
#include "app/UORVShowImageFM.h"

#include <QScreen>
#include <QVBoxLayout>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/forms/WidgetTranslation.h"

namespace {

constexpr int kBorder = 32;

}  // namespace

TfmShowImage::TfmShowImage(QWidget* owner) : QWidget(owner, Qt::Window), FImage(new QLabel(this)) {
  setObjectName(QStringLiteral("fmShowImage"));
  setWindowTitle(QStringLiteral("Show image - Orvane Corva"));
  FImage->setObjectName(QStringLiteral("Image"));
  FImage->setAlignment(Qt::AlignCenter);
  // Without this the label would take its pixmap's size as its minimum, and the window could not
  // be made smaller than the picture.
  FImage->setMinimumSize(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FImage);
  TranslateForm(*this);
}

void TfmShowImage::ShowImage(const QString& AFileName, const QString& ACaption) {
  // Loaded into a local first, so a file that cannot be read leaves the picture shown before in
  // place.
  QPixmap picture;
  if (!picture.load(AFileName))
    throw Exception(Format(TranslateString(QStringLiteral("UORVShowImageFM_CannotRead"),
                                           QStringLiteral("The picture \"%s\" cannot be read.")),
                           {AFileName}));
  FPicture = picture;
  setWindowTitle(ACaption + TranslateString(QStringLiteral("UORVShowImageFM_Orvane"), QStringLiteral(" - Orvane Corva")));
  resize(FPicture.deviceIndependentSize().toSize() + QSize(kBorder, kBorder));
  FitPicture();

  QRect frame = frameGeometry();
  const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  if (area.isValid()) {
    frame.moveCenter((parentWidget() && parentWidget()->isVisible() ? parentWidget()->frameGeometry() : area).center());
    if (frame.bottom() > area.bottom()) frame.moveTop(area.top());
    if (frame.right() > area.right()) frame.moveLeft(area.left());
    move(frame.topLeft());
  }
  show();
}

void TfmShowImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitPicture();
}

void TfmShowImage::FitPicture() {
  // A resize event can arrive before the first picture is loaded.
  if (FPicture.isNull()) return;
  const QSize room = FImage->size();
  const QSize size = FPicture.deviceIndependentSize().toSize();
  FImage->setPixmap(size.width() <= room.width() && size.height() <= room.height()
                        ? FPicture
                        : FPicture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
