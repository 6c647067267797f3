/*
 * Turns a topic address into a local HTML page and shows it in one reusable window. ShowTopic
 * builds the address and hands it to OpenAddress, which splits it into folder, page and anchor and
 * shows either the page or a "not found" text. A clicked link comes back through OpenLink, which
 * rebuilds an address from it, so links pass the same folder check as topics. The browser reads
 * the window's FFolder by reference, so FFolder has to be set before a page is loaded.
 */
#include "common/forms/HTMLHelp.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"
#include "common/forms/WindowPlacement.h"

namespace {

const QString kTopicSeparator = QStringLiteral("::/");

// Borrowed: nothing here frees it or resets it when the object goes.
THTMLHelp* GHTMLHelp = nullptr;

// The full path of relative inside folder, or empty when it would lead outside.
QString PathInside(const QString& folder, const QString& relative) {
  const QString root = QDir::cleanPath(QDir(folder).absolutePath());
  const QString path = QDir::cleanPath(root + QLatin1Char('/') + relative);
  // The slash after root keeps out sibling folders: with root "/help", "/helpful/a.htm" fails.
  // "../a.htm" cleans to "/a.htm" and fails too, and an empty relative cleans to "/help" itself,
  // which also gives an empty result.
  return path.startsWith(root + QLatin1Char('/')) ? path : QString();
}

}  // namespace

// Loads pictures and style sheets of the help pages from the help folder only.
class TfmHelpWindow::THelpBrowser : public QTextBrowser {
 public:
  THelpBrowser(QWidget* parent, const QString& folder) : QTextBrowser(parent), FFolder(folder) {}

  QVariant loadResource(int type, const QUrl& name) override {
    // The page given to setSource comes through here as well as its pictures. Relative names are
    // resolved against the current page first, so that the folder test sees a full path.
    const QUrl resolved = source().resolved(name);
    if (!resolved.isLocalFile()) return {};
    const QString root = QDir::cleanPath(QDir(FFolder).absolutePath());
    if (!QDir::cleanPath(resolved.toLocalFile()).startsWith(root + QLatin1Char('/'))) return {};
    return QTextBrowser::loadResource(type, resolved);
  }

 private:
  const QString& FFolder;
};

// FFolder is declared before FBrowser, so it is already constructed when the browser binds to it.
TfmHelpWindow::TfmHelpWindow() : QWidget(nullptr, Qt::Window), FBrowser(new THelpBrowser(this, FFolder)) {
  setObjectName(QStringLiteral("fmHelpWindow"));
  setWindowTitle(QStringLiteral("Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  FBrowser->setObjectName(QStringLiteral("HelpBrowser"));
  // The browser must not navigate by itself: a click only sends anchorClicked, and OpenLink
  // decides where it goes.
  FBrowser->setOpenLinks(false);
  connect(FBrowser, &QTextBrowser::anchorClicked, this, Guard([this](const QUrl& link) { OpenLink(link); }));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FBrowser);
  resize(760, 560);
  CloseOnEscape(*this);
  TranslateForm(*this);
}

// For "/help::/a.htm#b" the folder is "/help", the page "a.htm" and the anchor "b". Without a
// separator the whole address is the folder and the topic is empty, which ends in ShowMissing.
void TfmHelpWindow::OpenAddress(const QString& address) {
  const qsizetype separator = address.indexOf(kTopicSeparator);
  const QString topic = separator < 0 ? QString() : address.mid(separator + kTopicSeparator.size());
  FFolder = separator < 0 ? address : address.left(separator);
  const qsizetype hash = topic.indexOf(QLatin1Char('#'));
  const QString page = hash < 0 ? topic : topic.left(hash);
  const QString path = PathInside(FFolder, page);
  if (path.isEmpty() || !QFileInfo(path).isFile()) return ShowMissing(topic);
  ShowPage(path, hash < 0 ? QString() : topic.mid(hash + 1));
}

void TfmHelpWindow::OpenLink(const QUrl& link) {
  if (!link.isRelative() && !link.isLocalFile()) {
    QDesktopServices::openUrl(link);
    return;
  }
  if (link.path().isEmpty()) {
    FBrowser->scrollToAnchor(link.fragment());
    return;
  }
  const QUrl resolved = FBrowser->source().resolved(link);
  const QString root = QDir::cleanPath(QDir(FFolder).absolutePath());
  const QString page = QDir::cleanPath(resolved.toLocalFile());
  // With root "/help", "/help/sub/a.htm" becomes "sub/a.htm". A target outside the root keeps its
  // own path, which OpenAddress then looks up below the help folder.
  const QString relative = page.startsWith(root + QLatin1Char('/')) ? page.mid(root.size() + 1) : link.path();
  OpenAddress(FFolder + kTopicSeparator + relative + (link.hasFragment() ? QLatin1Char('#') + link.fragment() : QString()));
}

void TfmHelpWindow::ShowPage(const QString& filePath, const QString& anchor) {
  FBrowser->setSource(QUrl::fromLocalFile(filePath));
  // The anchor and the title belong to the loaded document, so both come after setSource.
  if (!anchor.isEmpty()) FBrowser->scrollToAnchor(anchor);
  const QString title = FBrowser->documentTitle();
  setWindowTitle(title.isEmpty() ? TranslateString(QStringLiteral("HTMLHelp_Caption"), QStringLiteral("Help")) : title);
}

void TfmHelpWindow::ShowMissing(const QString& topic) {
  FBrowser->setPlainText(Format(TranslateString(QStringLiteral("HTMLHelp_PageNotFound"),
                                                QStringLiteral("The help page \"%s\" is not found.")),
                                {topic}));
  setWindowTitle(TranslateString(QStringLiteral("HTMLHelp_Caption"), QStringLiteral("Help")));
}

// The window deletes itself on closing, which clears the QPointer; deleting null then does
// nothing.
THTMLHelp::~THTMLHelp() { delete FHelpWindowHandle.data(); }

QString THTMLHelp::TopicAddress(const QString& ATopic) const {
  QString address = FHelpFile + kTopicSeparator + ATopic;
  if (!ATopic.endsWith(FHTMLSuffix, Qt::CaseInsensitive)) address += FHTMLSuffix;
  return address;
}

void THTMLHelp::ShowTopic(QWidget* /*AParent*/, const QString& ATopic) {
  if (!FHelpWindowHandle) FHelpWindowHandle = new TfmHelpWindow();
  TfmHelpWindow* window = FHelpWindowHandle;
  // Taken before show(), so a window that is already open keeps the place and size the user gave
  // it.
  const bool first = !window->isVisible();
  window->OpenAddress(TopicAddress(ATopic));
  if (first) {
    // A window of its own with its title bar on the screen, beside the program rather than over
    // all of it.
    FitIntoScreen(*window);
    CentreOn(*window, nullptr);
  }
  window->show();
  window->raise();
  window->activateWindow();
}

THTMLHelp* HTMLHelp() { return GHTMLHelp; }
void SetHTMLHelp(THTMLHelp* help) { GHTMLHelp = help; }
