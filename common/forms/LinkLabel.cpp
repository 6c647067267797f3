#include "common/forms/LinkLabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

#include "common/forms/Guarded.h"

bool OpenLinkAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
    return QDesktopServices::openUrl(url);
  const QString file = scheme == QLatin1String("file") ? url.toLocalFile()
                       : url.scheme().isEmpty()         ? address
                                                        : QString();
  if (file.isEmpty() || !QFileInfo(file).isAbsolute() || !QFileInfo::exists(file)) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

TLinkLabel::TLinkLabel(const QString& name, const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName(name);
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  setForegroundRole(QPalette::Link);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    Guarded([this] { OpenLinkAddress(FAddress); });
}
