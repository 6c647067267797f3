/*
 * Builds the whole box in its constructor: the icon on the left, name, version, links and a grid
 * of products beside it, OK below. Links are made by AddLink, which looks up the address in the
 * current language, and plain texts by Paragraph. TranslateForm then runs over the finished
 * widgets, and the version read from the program's own file is filled in last.
 */
#include "app/UORVAboutCorva.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/LangTools.h"
#include "common/WinTools.h"
#include "common/forms/WidgetTranslation.h"

namespace {

QLabel* Paragraph(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // Without this QLabel guesses the format, and a text that looks like markup would be shown as
  // rich text. As it is, any "<" or "&" appears as written.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

TfmCorvaAboutBox::TfmCorvaAboutBox(QWidget* parent) : TModalDialog(parent) {
  setObjectName(QStringLiteral("fmCorvaAboutBox"));
  setWindowTitle(QStringLiteral("About"));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  // 48 by 48 is the size asked for; an icon that has only smaller pictures is not scaled up.
  icon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  auto* text = new QVBoxLayout;
  TLinkLabel* product = AddLink(QStringLiteral("labProductName"), QStringLiteral("Orvane Corva"),
                                QStringLiteral("UORVAboutCorva_OrvaneURL"), QStringLiteral("https://www.tarnwell.com/orvane/"));
  QFont large = product->font();
  // A factor follows the user's own font size: 10 points become 16. A fixed size would not.
  large.setPointSizeF(large.pointSizeF() * 1.6);
  large.setBold(true);
  product->setFont(large);
  text->addWidget(product);
  auto* version = new QHBoxLayout;
  auto* versionTitle = new QLabel(QStringLiteral("Version"), this);
  versionTitle->setObjectName(QStringLiteral("LabelVersion"));
  FLabelVersionNumber = new QLabel(this);
  FLabelVersionNumber->setObjectName(QStringLiteral("LabelVersionNumber"));
  version->addWidget(versionTitle);
  version->addWidget(FLabelVersionNumber);
  version->addStretch();
  text->addLayout(version);
  text->addWidget(AddLink(QStringLiteral("labMaker"), QStringLiteral("Tarnwell Software"),
                          QStringLiteral("UORVAboutCorva_TarnwellURL"), QStringLiteral("https://www.tarnwell.com/")));
  text->addWidget(Paragraph(QStringLiteral("LabelEdition"),
                            QStringLiteral("Orvane Corva keeps two folders in step: on local disks, on FTP servers and "
                                           "in online storage. It shows what it will do before it does it, and keeps "
                                           "a copy of every file it replaces or deletes."),
                            this));
  text->addWidget(AddLink(QStringLiteral("labRelatedSoftware"), QStringLiteral("More software from Tarnwell:"),
                          QStringLiteral("UORVAboutCorva_TarnwellDownloadsURL"),
                          QStringLiteral("https://www.tarnwell.com/downloads/")));
  // Another product needs only another row: the loop below takes widget names, texts and address
  // from it. The strings go through fromLatin1, so keep them to plain ASCII.
  const struct {
    const char* name;
    const char* product;
    const char* description;
    const char* id;
    const char* address;
  } siblings[] = {
      {"labVaultiq", "Vaultiq", "publishes chosen folders over the internet to a closed group of people.",
       "UORVAboutCorva_VaultiqURL", "https://www.tarnwell.com/vaultiq/"},
      {"labKeepfast", "Keepfast", "copies files and goes on where it stopped after a network or disk failure.",
       "UORVAboutCorva_KeepfastURL", "https://www.tarnwell.com/keepfast/"},
  };
  auto* grid = new QGridLayout;
  int row = 0;
  for (const auto& sibling : siblings) {
    grid->addWidget(AddLink(QString::fromLatin1(sibling.name), QString::fromLatin1(sibling.product),
                            QString::fromLatin1(sibling.id), QString::fromLatin1(sibling.address)),
                    row, 0, Qt::AlignTop);
    // The name is derived from the link's, as in "labVaultiqDescription", which keeps it distinct
    // for each row. The row number goes up only here, once the link has taken its cell in the same
    // row.
    grid->addWidget(Paragraph(QString::fromLatin1(sibling.name) + QStringLiteral("Description"),
                              QString::fromLatin1(sibling.description), this),
                    row++, 1);
  }
  // Spare width goes to the descriptions, which wrap, while the product names keep the width they
  // need.
  grid->setColumnStretch(1, 1);
  text->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setText(QStringLiteral("OK"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { SetModalResult(mrOk); });

  auto* body = new QHBoxLayout;
  body->addWidget(icon);
  body->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  layout->addWidget(buttons);
  setMinimumWidth(460);

  // Every widget exists by now, so none is missed. The version number is set after it and so is
  // not among the texts that are translated.
  TranslateForm(*this);
  FLabelVersionNumber->setText(GetFileVersion(QCoreApplication::applicationFilePath()));
}

// The visible text is passed on as given and only the address is looked up here, with the given
// one as its default. The box owns the label as its parent; the caller just places it in a layout.
TLinkLabel* TfmCorvaAboutBox::AddLink(const QString& name, const QString& text, const QString& addressId,
                                      const QString& address) {
  auto* link = new TLinkLabel(name, text, this);
  link->SetAddress(TranslateString(addressId, address));
  return link;
}
