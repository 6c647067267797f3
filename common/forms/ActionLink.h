#pragma once
// A label drawn as a link that runs something of its window when clicked ("What is inside?",
// "Download update"). Its text is the label's own plain text, so a translation of its caption
// keeps it a link; a disabled link does nothing. GUI thread only.

#include <QLabel>

class TActionLink : public QLabel {
  Q_OBJECT

 public:
  TActionLink(const QString& name, const QString& text, QWidget* parent);

 signals:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
};
