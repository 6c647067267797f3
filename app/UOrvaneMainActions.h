#pragma once
// What the main window's top bar shows and opens, apart from the window: the login button's
// caption and the address of a web search.

#include <QString>
#include <QUrl>

#include "common/OptionsTools.h"

// The login button's caption for a user name: a name below 5 characters as it is; else its first
// 8 characters, a line break and the next 8, and a third line "..." when it is longer than 16.
QString FormatLoginCaption(const QString& AUserName);

// The web-search page: the user setting "SearchTheWeb/Address", whose "%s" stands for the phrase.
QString SearchTheWebAddress(ICommonOptions& AUserSettings);
// AAddress with its "%s" replaced by APhrase, UTF-8 and percent-encoded as a query value.
QUrl SearchTheWebUrl(const QString& AAddress, const QString& APhrase);
