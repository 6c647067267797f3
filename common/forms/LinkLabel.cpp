/*
 * Decides whether an address may be opened and provides the label that opens one. A left click
 * released over the label sends clicked() first and then passes its address to OpenLinkAddress, so
 * a directly connected slot can still change the address.
 */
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
  // A relative path is refused, as its meaning would depend on the working directory. Addresses
  // with other schemes arrive here as an empty string and are refused too.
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
  QPalette greyed = palette();
  // The link colour is replaced for the disabled state, since the label draws its text in the Link
  // role.
  greyed.setColor(QPalette::Disabled, QPalette::Link, greyed.color(QPalette::Disabled, QPalette::WindowText));
  setPalette(greyed);
  // The mnemonic of a caption ("&Check connection") comes back to the link itself.
  setBuddy(this);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Releasing the button outside the label cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  emit clicked();
  if (!FAddress.isEmpty()) Guarded([this] { OpenLinkAddress(FAddress); });
}

bool TLinkLabel::event(QEvent* event) {
  if (event->type() != QEvent::Shortcut) return QLabel::event(event);
  emit clicked();
  return true;
}
