/*
 * Leads through a fixed number of local HTML pages, with the page's title above and the buttons
 * below. SelectStep builds the path of a page for the current language, keeps it in FFilePath and
 * loads it. A followed link comes back from TStepBrowser through OnLink to BeforeNavigate, which
 * sorts it by its prefix. File paths from links must pass InsideFirstSteps; its empty result means
 * outside the folder, and then nothing is opened.
 */
#include "app/UORVFirstStepsFM.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

#include "app/UOrvaneFolders.h"
#include "common/Format.h"
#include "common/WideTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/HTMLHelp.h"
#include "common/forms/LinkLabel.h"
#include "common/forms/WidgetTranslation.h"

namespace {

constexpr int kStepCount = 4;
const QString kRedirectPrefix = QStringLiteral("RedirectOrvane://");
const QString kPicturePrefix = QStringLiteral("Orvane://");

// "Step2.htm//" gives "Step2.htm"; an empty path stays empty.
QString WithoutTrailingSlash(QString path) {
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

bool IsPage(const QString& path) {
  // Lower case first, so "STEP1.HTM" counts as a page too.
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == QLatin1String("htm") || suffix == QLatin1String("html");
}

}  // namespace

// A browser that leaves every link to the wizard, handing over the address exactly as the page
// wrote it, and loads pictures and style sheets from the FirstSteps folder only.
class TfmFirstSteps::TStepBrowser : public QTextBrowser {
 public:
  TStepBrowser(QWidget* parent, std::function<QString(const QString&)> inside)
      : QTextBrowser(parent), FInside(std::move(inside)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
  }

  // Must be set before the user can follow a link, as it is called without a test; the wizard does
  // so in its constructor.
  std::function<void(const QString&)> OnLink;

 protected:
  QVariant loadResource(int type, const QUrl& name) override {
    // A relative name is resolved against the page shown now. setSource loads pages through this
    // method as well, so the folder limit holds for them too, not just for pictures.
    const QUrl resolved = source().resolved(name);
    if (!resolved.isLocalFile() || FInside(resolved.toLocalFile()).isEmpty()) return {};
    return QTextBrowser::loadResource(type, resolved);
  }

  void mousePressEvent(QMouseEvent* event) override {
    FPressedHref = anchorAt(event->position().toPoint());
    QTextBrowser::mousePressEvent(event);
  }

  // A click is a press and a release on the same link.
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QString href = anchorAt(event->position().toPoint());
    const bool clicked = event->button() == Qt::LeftButton && !href.isEmpty() && href == FPressedHref;
    // The link is followed last, after the base class has finished with the release, because
    // OnLink may replace the page.
    FPressedHref.clear();
    QTextBrowser::mouseReleaseEvent(event);
    if (clicked) Guarded([&] { OnLink(href); });
  }

  // Enter on the link that has the focus (Tab moves it) counts as a click.
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && textCursor().hasSelection()) {
      QTextCursor first = textCursor();
      // A cursor's charFormat describes the character before it. With a link selected from 10 to
      // 15, position 11 reads the format of its first character; position 10 would read what
      // stands before the link.
      first.setPosition(first.selectionStart() + 1);
      const QString href = first.charFormat().anchorHref();
      if (!href.isEmpty()) {
        Guarded([&] { OnLink(href); });
        return;
      }
    }
    QTextBrowser::keyPressEvent(event);
  }

 private:
  std::function<QString(const QString&)> FInside;
  QString FPressedHref;
};

TfmFirstSteps::TfmFirstSteps(QWidget* parent)
    : TModalDialog(parent),
      FLabelCaption(new QLabel(this)),
      FWebBrowser(new TStepBrowser(this, [this](const QString& path) { return InsideFirstSteps(path); })) {
  setObjectName(QStringLiteral("fmFirstSteps"));
  setWindowTitle(QStringLiteral("First Steps - Orvane"));
  setMinimumSize(600, 300);
  resize(760, 520);

  FLabelCaption->setObjectName(QStringLiteral("LabelCaption"));
  FLabelCaption->setTextFormat(Qt::PlainText);
  QFont bold = FLabelCaption->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  FLabelCaption->setFont(bold);
  FWebBrowser->setObjectName(QStringLiteral("WebBrowser"));
  FWebBrowser->OnLink = [this](const QString& href) { BeforeNavigate(href); };

  const auto button = [this](const char* name, const char* caption, std::function<void()> click) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    // Otherwise Enter could press a button of the dialog, while here it is meant for the link that
    // has the focus.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, Guard(std::move(click)));
    return b;
  };
  FHelp = button("sbHelp", "&Help", [this] {
    if (THTMLHelp* help = HTMLHelp()) help->ShowTopic(this, QStringLiteral("last_changes.html"));
  });
  FLeft = button("sbLeft", "&Previous", [this] {
    if (FCurrentStep > 1) SelectStep(FCurrentStep - 1);
  });
  FRight = button("sbRight", "&Next", [this] {
    if (FCurrentStep < kStepCount) SelectStep(FCurrentStep + 1);
  });
  FFinish = button("sbFinish", "&Finish", [this] { SetModalResult(mrOk); });
  FCancel = button("sbCancel", "Cancel", [this] { SetModalResult(mrCancel); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(FHelp);
  buttons->addStretch();
  buttons->addWidget(FLeft);
  buttons->addWidget(FRight);
  buttons->addWidget(FFinish);
  buttons->addWidget(FCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLabelCaption);
  layout->addWidget(FWebBrowser, 1);
  layout->addLayout(buttons);

  TranslateForm(*this);
  // Comes last, because it uses the buttons, the caption and the browser.
  SelectStep(1);
}

// Ends in a slash, so callers append a name directly. It follows FFilePath, which LoadFile leaves
// alone: links in a page opened from a step still start from that step's folder.
QString TfmFirstSteps::StepFolder() const { return QFileInfo(FFilePath).absolutePath() + QLatin1Char('/'); }

QString TfmFirstSteps::InsideFirstSteps(const QString& path) const {
  // cleanPath folds "..", so "FirstSteps/eng/../../x" is seen to lie outside. The slash added to
  // the root keeps a neighbour such as "FirstStepsOld" from matching; the root itself does not
  // pass either.
  const QString root = QDir::cleanPath(OrvaneDataFolder() + QStringLiteral("/FirstSteps"));
  const QString clean = QDir::cleanPath(path);
  return clean.startsWith(root + QLatin1Char('/')) ? clean : QString();
}

void TfmFirstSteps::SelectStep(int stepNo) {
  FCurrentStep = stepNo;
  FLeft->setEnabled(stepNo > 1);
  FRight->setVisible(stepNo < kStepCount);
  FFinish->setVisible(stepNo == kStepCount);
  // Step 2 with the default language gives "FirstSteps/eng/Step2.htm" below the data folder.
  FFilePath = Format(QStringLiteral("%sFirstSteps/%s%s/Step%d.htm"),
                     {OrvaneDataFolder() + QLatin1Char('/'),
                      TranslateString(QStringLiteral("UORVFirstStepsFM_StepsSubDirectory"), QStringLiteral("eng")),
                      QString(), stepNo});
  // When the page is missing, the browser keeps what it shows, though step number, buttons and
  // FFilePath have already changed.
  if (QFileInfo(FFilePath).isFile()) LoadFile(FFilePath);
}

void TfmFirstSteps::LoadFile(const QString& sPath) {
  FWebBrowser->setSource(QUrl::fromLocalFile(sPath));
  // setSource has loaded the page when it returns, so the title is that of the new page.
  FLabelCaption->setText(FWebBrowser->documentTitle());
}

// The folder name depends on the language, so the current step is loaded again from the new one.
void TfmFirstSteps::AfterTranslation() { SelectStep(FCurrentStep); }

void TfmFirstSteps::BeforeNavigate(const QString& href) {
  if (href.startsWith(kRedirectPrefix, Qt::CaseInsensitive)) {
    return OpenStepFile(InsideFirstSteps(WithoutTrailingSlash(StepFolder() + href.mid(kRedirectPrefix.size()))));
  }
  if (href.startsWith(kPicturePrefix)) {
    const QString rest = href.mid(kPicturePrefix.size());
    const qsizetype hash = rest.lastIndexOf(QLatin1Char('#'));
    const QString picture = InsideFirstSteps(WithoutTrailingSlash(StepFolder() + (hash < 0 ? rest : rest.left(hash))));
    if (picture.isEmpty()) return;
    // Made for the first picture and used again for the later ones; the wizard owns it as its
    // parent.
    if (!FImageWindow) FImageWindow = new TfmShowImage(this);
    FImageWindow->ShowImage(picture, hash < 0 ? QString() : UrlDecode(rest.mid(hash + 1)));
    return;
  }
  // Tested before the relative addresses: "#top" is relative too, but its path is empty, so it
  // would lead to the folder and open nothing.
  if (href.startsWith(QLatin1Char('#'))) {
    FWebBrowser->scrollToAnchor(href.mid(1));
    return;
  }
  const QUrl url(href);
  // Only the path is used, so "Step2.htm#end" opens Step2.htm from its beginning.
  if (url.isRelative()) return OpenStepFile(InsideFirstSteps(StepFolder() + url.path()));
  OpenLinkAddress(href);
}

void TfmFirstSteps::OpenStepFile(const QString& path) {
  // Both a path refused by InsideFirstSteps and a missing file end here without a message.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return;
  if (IsPage(path))
    LoadFile(path);
  else
    OpenLinkAddress(path);
}
