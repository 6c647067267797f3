#pragma once
// The help: pages of the program's help, local HTML files, shown in a help window of our own. A
// topic is addressed as HelpFile + "::/" + topic, where HelpFile is the folder holding the pages
// and the topic a page's path inside it, optionally with "#anchor". Nothing is loaded from the
// network: links to other sites open in the user's browser, and a page can reach no file outside
// the help folder. GUI thread only.

#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QWidget>

// The help window: a browser over the help pages.
class TfmHelpWindow : public QWidget {
  Q_OBJECT

 public:
  TfmHelpWindow();

  // Shows the page at address (HelpFile + "::/" + topic); a page that does not exist or lies
  // outside the help folder shows a short text saying so.
  void OpenAddress(const QString& address);
  QTextBrowser* Browser() const { return FBrowser; }

 private:
  class THelpBrowser;

  void OpenLink(const QUrl& link);
  void ShowPage(const QString& filePath, const QString& anchor);
  void ShowMissing(const QString& topic);

  // The help folder of the page shown; the browser reads it to keep resources inside.
  QString FFolder;
  QTextBrowser* FBrowser;
};

class THTMLHelp {
 public:
  THTMLHelp() = default;
  // Closes the help window when one was opened.
  ~THTMLHelp();
  THTMLHelp(const THTMLHelp&) = delete;
  THTMLHelp& operator=(const THTMLHelp&) = delete;

  // The folder of the help pages.
  const QString& HelpFile() const { return FHelpFile; }
  void SetHelpFile(const QString& value) { FHelpFile = value; }
  // Added to a topic that does not already end with it (ignoring case); empty in this program.
  const QString& HTMLSuffix() const { return FHTMLSuffix; }
  void SetHTMLSuffix(const QString& value) { FHTMLSuffix = value; }
  // The window of the last opened topic; null before the first and after the user closed it.
  TfmHelpWindow* HelpWindowHandle() const { return FHelpWindowHandle; }

  // HelpFile + "::/" + ATopic, with HTMLSuffix added as above.
  QString TopicAddress(const QString& ATopic) const;
  // Opens the topic in the help window (made when none is open; it has no owner window, so
  // AParent is not used), brings the window to the front, and fills the screen with it when it is
  // narrower or lower than half the screen.
  void ShowTopic(QWidget* AParent, const QString& ATopic);

 private:
  QString FHelpFile;
  QString FHTMLSuffix;
  QPointer<TfmHelpWindow> FHelpWindowHandle;
};

// The program's help, set by the main window; null when none is set. The message dialog's Help
// button opens its pages through it.
THTMLHelp* HTMLHelp();
void SetHTMLHelp(THTMLHelp* help);
