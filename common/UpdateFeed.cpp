#include "common/UpdateFeed.h"

#include <QUrl>
#include <algorithm>
#include <sstream>

namespace {

int64_t VersionPart(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  return ok ? value : 0;
}

// Every piece of text below node, in document order.
void AppendText(const pugi::xml_node& node, QString& text) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += QString::fromUtf8(child.value());
    else
      AppendText(child, text);
  }
}

// The markup inside node. A CDATA section gives its content: feeds wrap their HTML in one.
void AppendMarkup(const pugi::xml_node& node, QString& markup) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_cdata) {
      markup += QString::fromUtf8(child.value());
    } else {
      std::ostringstream printed;
      child.print(printed, "", pugi::format_raw);
      markup += QString::fromStdString(printed.str());
    }
  }
}

}  // namespace

int64_t VersionNumber(const QString& AVersion) {
  const qsizetype first = AVersion.indexOf(QLatin1Char('.'));
  const qsizetype second = first >= 0 ? AVersion.indexOf(QLatin1Char('.'), first + 1) : -1;
  const QString a = first >= 0 ? AVersion.left(first) : QString();
  const QString b = second >= 0 ? AVersion.mid(first + 1, second - first - 1) : QString();
  const QString c = second >= 0 ? AVersion.mid(second + 1) : AVersion;
  // Parts of any size wrap around instead of overflowing.
  return int64_t(uint64_t(VersionPart(a)) * 1000000000ULL + uint64_t(VersionPart(b)) * 1000000ULL + uint64_t(VersionPart(c)));
}

QString GetFeedItemValue(const pugi::xml_document& AFeed, const QString& ALanguage, const QString& AItemName,
                         bool AReturnFullXml, const QString& ADefault) {
  const QByteArray language = ALanguage.toUtf8();
  const QByteArray name = AItemName.toUtf8();
  // The channel is picked by comparing its language here: a language text may hold any
  // character, which a query built from it could not.
  for (const pugi::xml_node channel : AFeed.child("rss").children("channel")) {
    bool matches = false;
    for (const pugi::xml_node tag : channel.children("language"))
      if (QByteArray(tag.text().get()) == language) matches = true;
    if (!matches) continue;
    for (const pugi::xml_node item : channel.children("item")) {
      const pugi::xml_node node = item.child(name.constData());
      if (!node) continue;
      QString text;
      if (AReturnFullXml)
        AppendMarkup(node, text);
      else
        AppendText(node, text);
      return text;
    }
  }
  return ADefault;
}

QString InstallerFileName(const QString& AURL) {
  const QString path = QUrl(AURL).path(QUrl::FullyEncoded);
  const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
  const bool refused = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                       name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
                       std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
  return refused ? QStringLiteral("update.bin") : name;
}
