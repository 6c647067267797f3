#pragma once
// Reading the update information: an RSS feed whose channels, one per language, hold items with
// "version", "title", "description", "link", "downloadURL" and optionally "sha256" elements. The
// feed comes from the network: nothing here trusts it.

#include <QString>
#include <cstdint>
#include <pugixml.hpp>

// a x 1,000,000,000 + b x 1,000,000 + c of a version "a.b.c": split at the first and the second
// ".", each part an integer or 0; without a second "." the middle part is empty and the last part
// is the whole text ("3.1" reads as 3.0.0). Parts too large for the sum wrap around.
int64_t VersionNumber(const QString& AVersion);

// The element AItemName of the first item that has one, in the first channel whose "language" is
// ALanguage, of the feed "/rss/channel/item"; ADefault when there is none. AReturnFullXml gives the
// element's markup without its own tags, else its text.
QString GetFeedItemValue(const pugi::xml_document& AFeed, const QString& ALanguage, const QString& AItemName,
                         bool AReturnFullXml, const QString& ADefault);

// The file name of an installer address: the last segment of its path, decoded; "update.bin" when
// that is empty, "." or "..", or holds a separator or a control character.
QString InstallerFileName(const QString& AURL);
