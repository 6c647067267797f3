#pragma once
// A picture from the first-steps pages in a window of its own, centred and shrunk to the window
// when the window is smaller, never enlarged. Not modal.

#include <QLabel>
#include <QPixmap>
#include <QWidget>

class TfmShowImage : public QWidget {
  Q_OBJECT

 public:
  explicit TfmShowImage(QWidget* owner);

  // Shows the picture file AFileName with the caption "<ACaption> - Orvane Corva"; the window is
  // 32 pixels wider and higher than the picture and stays on its screen's top and left edges when
  // it would reach past the bottom or right edge. Raises when the file is no picture Qt can read.
  void ShowImage(const QString& AFileName, const QString& ACaption);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitPicture();

  QLabel* FImage;
  QPixmap FPicture;
};
