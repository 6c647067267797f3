#pragma once
// The about box: the program's name and version, its maker, and links to the maker's pages and
// sibling products. Every address is the translation of its own id, so a language file may point
// to pages in its language.

#include <QLabel>

#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"

class TfmCorvaAboutBox : public TModalDialog {
  Q_OBJECT

 public:
  explicit TfmCorvaAboutBox(QWidget* parent);

 private:
  // A link label whose address is the translation of addressId (English default address).
  TLinkLabel* AddLink(const QString& name, const QString& text, const QString& addressId, const QString& address);

  QLabel* FLabelVersionNumber;
};
