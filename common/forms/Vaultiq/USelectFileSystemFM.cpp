/*
 * Builds the radio buttons from a copy of the factory list taken once in the constructor. Each
 * button remembers its index into that copy, which must therefore stay unchanged while the dialog
 * lives. A click turns the index back into a factory, which the caller reads after ShowModal.
 */
#include "common/forms/Vaultiq/USelectFileSystemFM.h"

#include <QVBoxLayout>

#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"

namespace {
constexpr int kMinimumWidth = 300;
}  // namespace

TfmSelectFileSystem::TfmSelectFileSystem(QWidget* AOwner)
    : TModalDialog(AOwner), rgFileSystems(new QGroupBox(QStringLiteral("Available folder types"), this)) {
  setWindowTitle(QStringLiteral("Please, select folder type"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  rgFileSystems->setObjectName(QStringLiteral("rgFileSystems"));
  rgFileSystems->setMinimumWidth(kMinimumWidth);
  auto* items = new QVBoxLayout(rgFileSystems);
  FileSystemFormManager().FillFactories(FFactories);
  for (int index = 0; index < int(FFactories.size()); ++index) {
    const ICommonFileSystemPtr fileSystem = FFactories[size_t(index)]->GetFileSystem();
    auto* item = new QRadioButton(fileSystem ? fileSystem->GetShortTitle() : QString(), rgFileSystems);
    item->setObjectName(QStringLiteral("rgFileSystemsItem%1").arg(index));
    // A factory without a file system still gets a button, but an unlabelled one that cannot be
    // chosen.
    item->setEnabled(fileSystem != nullptr);
    items->addWidget(item);
    connect(item, &QRadioButton::clicked, this, Guard([this, index] { rgFileSystemsClick(index); }));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(rgFileSystems);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  TranslateForm(*this);
}

void TfmSelectFileSystem::rgFileSystemsClick(int AIndex) {
  // An index out of range throws here, before the dialog gets its mrOk.
  FSelectedFactory = FFactories.at(size_t(AIndex));
  SetModalResult(mrOk);
}
