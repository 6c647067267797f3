#pragma once
// Links of the program's windows. An address is taken exactly as written (a URL parser would
// lower-case a scheme's host, which is a folder name in some of our links) and is opened only when
// the user clicks it, and only when it names a web page (http, https) or a local file.

#include <QLabel>
#include <QString>

// Opens address with the desktop's program for it; false, and nothing opened, for an address of
// any other kind or a file that does not exist. GUI thread only.
bool OpenLinkAddress(const QString& address);

// A label drawn as a link: a click (or its "&" mnemonic) sends clicked() and opens its address
// (OpenLinkAddress), when it has one; a disabled link is greyed and takes no clicks. The text is
// the label's own, so a translation of its caption keeps the address.
class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  TLinkLabel(const QString& name, const QString& text, QWidget* parent);

  QString Address() const { return FAddress; }
  void SetAddress(const QString& address) { FAddress = address; }

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString FAddress;
};
