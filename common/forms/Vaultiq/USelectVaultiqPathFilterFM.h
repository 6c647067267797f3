#pragma once
// The choice of a filter from the online storage's filter library ("Select Filter from filter
// library"): the library and its links. It is made and translated with the other remote forms but
// does nothing yet: the storage offers no filter library to the program.

#include <QGroupBox>

#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"

class TfmSelectVaultiqPathFilter : public TModalDialog {
  Q_OBJECT

 public:
  explicit TfmSelectVaultiqPathFilter(QWidget* AOwner = nullptr);

 private:
  QGroupBox* rgFilters;
  TLinkLabel* labModifyFilter;
  TLinkLabel* labAddFilter;
  TLinkLabel* labDeleteFilter;
};
