/*
 * Lays out a group box above a row of three links. The constructor is all there is: it connects no
 * signal and puts nothing into the box.
 */
#include "common/forms/Vaultiq/USelectVaultiqPathFilterFM.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/forms/WidgetTranslation.h"

namespace {
constexpr int kListWidth = 360;
constexpr int kListHeight = 200;
}  // namespace

TfmSelectVaultiqPathFilter::TfmSelectVaultiqPathFilter(QWidget* AOwner)
    : TModalDialog(AOwner),
      rgFilters(Named(new QGroupBox(QStringLiteral("Filter library"), this), "rgFilters")),
      labModifyFilter(new TLinkLabel(QStringLiteral("labModifyFilter"), QStringLiteral("&Modify filter"), this)),
      labAddFilter(new TLinkLabel(QStringLiteral("labAddFilter"), QStringLiteral("&Add new filter"), this)),
      labDeleteFilter(new TLinkLabel(QStringLiteral("labDeleteFilter"), QStringLiteral("&Delete filter"), this)) {
  setWindowTitle(QStringLiteral("Select Filter from filter library"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  rgFilters->setMinimumSize(kListWidth, kListHeight);
  auto* links = new QHBoxLayout;
  for (TLinkLabel* link : {labModifyFilter, labAddFilter, labDeleteFilter}) links->addWidget(link);
  // The stretch takes the spare width, which keeps the links together at the left.
  links->addStretch();
  auto* layout = new QVBoxLayout(this);
  // Factor 1 gives extra height to the box; the link row keeps its own.
  layout->addWidget(rgFilters, 1);
  layout->addLayout(links);
  // Translation comes last, when the title and all captions are set.
  TranslateForm(*this);
}
