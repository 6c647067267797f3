#pragma once
// The choice of a new folder's type ("Please, select folder type"): one radio button per
// registered setup-form factory, captioned with its file system's short title; choosing one closes
// the dialog with mrOk. GUI thread only.

#include <QGroupBox>
#include <QRadioButton>
#include <vector>

#include "common/forms/ModalDialog.h"
#include "common/forms/Vaultiq/CommonFileSystemForms.h"

class TfmSelectFileSystem : public TModalDialog {
  Q_OBJECT

 public:
  explicit TfmSelectFileSystem(QWidget* AOwner);

  // Null until a type was chosen.
  const IRegisterFormFactoryPtr& SelectedFactory() const { return FSelectedFactory; }
  // Chooses the factory at AIndex and closes with mrOk.
  void rgFileSystemsClick(int AIndex);

 private:
  QGroupBox* rgFileSystems;
  std::vector<IRegisterFormFactoryPtr> FFactories;
  IRegisterFormFactoryPtr FSelectedFactory;
};
