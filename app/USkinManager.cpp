/*
 * Turns a skin name into a palette and a style sheet and puts both on the whole application. A
 * built-in name leads to a row of three colours, from which the readable text colours, the palette
 * and the sheet are derived; another listed name leads to a .qss file in the skins folder. The
 * manager's state is the chosen name and the on/off flag, and the setters and menu picks change
 * these and then call Apply, which reads both. Construction applies nothing, so the look changes
 * only with the first setter call or pick.
 */
#include "app/USkinManager.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <cmath>

#include "app/UOrvaneFolders.h"
#include "common/forms/Guarded.h"

namespace {

struct TBuiltInSkin {
  const char* Name;
  const char* Base;    // window and panel background
  const char* Accent;  // tabs, selection, progress
  const char* Text;
};

// The colours of each built-in skin.
constexpr TBuiltInSkin kBuiltInSkins[] = {
    {"Beijing Ext (internal)", "#f3ece0", "#b0413e", "#2b1d14"},
    {"Elegant (internal)", "#ececec", "#5a5a5a", "#1e1e1e"},
    {"NextAlpha2 (internal)", "#e8eef4", "#3f78b5", "#10202f"},
    {"Office2007 Blue (internal)", "#dfe9f5", "#4a7ebb", "#15283f"},
    {"Office2010 Blue (internal)", "#e3ebf6", "#2e6bc4", "#10223a"},
    {"Opus (internal)", "#2f3238", "#d08a2e", "#f0f0f0"},
    {"Retro (internal)", "#d4d0c8", "#0a246a", "#000000"},
    {"Snow Leopard (internal)", "#e8e8e8", "#6d88ad", "#1a1a1a"},
    {"SoapSky - Blue (internal)", "#e6f2fb", "#3a9ad9", "#0f2b40"},
    {"SoapSky - Lime (internal)", "#eef7e4", "#78b83a", "#1f3310"},
    {"UnderWater (internal)", "#1f3a4d", "#3fb0c9", "#e8f6fa"},
    {"Vienna Ext (internal)", "#eaf0f7", "#3c6fa8", "#14263a"},
    {"Winter2011 (internal)", "#f0f5fa", "#7fa7cf", "#1b2a38"},
    {"WMP 2008 (internal)", "#222428", "#3d8fd1", "#eef2f6"},
    {"XPLuna (internal)", "#ece9d8", "#0a5fd8", "#000000"},
    {"XPSilver (internal)", "#e8e8ee", "#8f95a8", "#1c1c22"},
};

// The relative luminance of a colour, as contrast ratios are measured.
double Luminance(const QColor& colour) {
  // Undoes the gamma curve of one channel in 0 to 1; the weights below then sum to 1, so white
  // gives 1 and black 0.
  const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// Of two colours for text on background, the one that reads better.
QColor BetterOn(const QColor& background, const QColor& first, const QColor& second) {
  // A tie goes to first.
  return ContrastRatio(first, background) >= ContrastRatio(second, background) ? first : second;
}

TSkinColours ColoursOf(const TBuiltInSkin& skin) {
  TSkinColours colours;
  colours.Window = QColor(QLatin1String(skin.Base));
  colours.WindowText = QColor(QLatin1String(skin.Text));
  colours.Accent = QColor(QLatin1String(skin.Accent));
  // For the accent #d08a2e white reaches a ratio of about 2.9 and black about 7.4, so black is
  // taken.
  colours.AccentText = BetterOn(colours.Accent, Qt::white, Qt::black);
  // Lists and fields stay white, as the side frames paint their rows.
  colours.Field = Qt::white;
  // The text of a dark skin would vanish here: #f0f0f0 on white has a ratio of about 1.1, so black
  // is taken instead.
  colours.FieldText = BetterOn(colours.Field, colours.WindowText, Qt::black);
  colours.Link = BetterOn(colours.Window, colours.Accent, colours.WindowText);
  return colours;
}

// The midpoint of two colours, channel by channel, rounded down; alpha is dropped. Text #15283f on
// window #dfe9f5 gives red (21 + 223) / 2 = 122, a faded text for disabled controls.
QColor Mix(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QPalette PaletteOf(const TSkinColours& colours) {
  // The constructor derives the remaining roles, such as the bevel shades, from the button and
  // window colours.
  QPalette palette(colours.Window, colours.Window);
  palette.setColor(QPalette::WindowText, colours.WindowText);
  palette.setColor(QPalette::ButtonText, colours.WindowText);
  palette.setColor(QPalette::Base, colours.Field);
  palette.setColor(QPalette::AlternateBase, colours.Field);
  palette.setColor(QPalette::Text, colours.FieldText);
  palette.setColor(QPalette::Highlight, colours.Accent);
  palette.setColor(QPalette::HighlightedText, colours.AccentText);
  palette.setColor(QPalette::Link, colours.Link);
  // The calls above without a group set the role for every group, disabled included, so these
  // three must come after them.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, Mix(colours.WindowText, colours.Window));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, Mix(colours.WindowText, colours.Window));
  palette.setColor(QPalette::Disabled, QPalette::Text, Mix(colours.FieldText, colours.Field));
  return palette;
}

// What the palette cannot say: the tabs of the top bar, and a frame round the button under the
// mouse.
QString BuiltInStyleSheet(const TSkinColours& colours) {
  return QStringLiteral(
             "QTabBar::tab { background: %1; color: %2; padding: 4px 12px; border: 1px solid %3;"
             " border-bottom: none; }"
             "QTabBar::tab:selected { background: %3; color: %4; }"
             "QToolButton:hover, QPushButton:hover { border: 1px solid %3; }")
      .arg(colours.Window.name(), colours.WindowText.name(), colours.Accent.name(), colours.AccentText.name());
}

// The match is exact, case included. The result points into the static table and stays valid; null
// means the name is not built in.
const TBuiltInSkin* FindBuiltIn(const QString& name) {
  for (const TBuiltInSkin& skin : kBuiltInSkins)
    if (name == QLatin1String(skin.Name)) return &skin;
  return nullptr;
}

}  // namespace

// Must be spelled as in the table, since SetSkinName falls back to it without a further check.
const QString TSkinManager::kDefaultSkin = QStringLiteral("Office2007 Blue (internal)");

TSkinManager::TSkinManager(QObject* parent) : QObject(parent), FSkinName(kDefaultSkin) {
  setObjectName(QStringLiteral("sSkinManager"));
}

QString TSkinManager::SkinsFolder() const { return OrvaneDataFolder() + QStringLiteral("/Skins"); }

QStringList TSkinManager::SkinNames() const {
  QStringList names;
  for (const TBuiltInSkin& skin : kBuiltInSkins) names << QLatin1String(skin.Name);
  // The folder is read anew on each call, so added or removed files show at once; a missing folder
  // adds no names.
  const QStringList files = QDir(SkinsFolder()).entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name);
  // Drops the four characters of ".qss".
  for (const QString& file : files) names << file.chopped(4);
  return names;
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05 keeps
  // black from dividing by zero: black on white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<TSkinColours> TSkinManager::BuiltInColours(const QString& skinName) {
  if (const TBuiltInSkin* skin = FindBuiltIn(skinName)) return ColoursOf(*skin);
  return std::nullopt;
}

QString TSkinManager::StyleSheet(const QString& skinName) const {
  // Built-in names come first, so a file of the same name is not read.
  if (const TBuiltInSkin* skin = FindBuiltIn(skinName)) return BuiltInStyleSheet(ColoursOf(*skin));
  // Only a listed name without a slash reaches the file system, so the path stays directly inside
  // the skins folder.
  if (skinName.contains(QLatin1Char('/')) || !SkinNames().contains(skinName)) return QString();
  QFile file(SkinsFolder() + QLatin1Char('/') + skinName + QStringLiteral(".qss"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TSkinManager::SetSkinName(const QString& value) {
  // While skins are off the name is just remembered; the plain look stays until SetActive(true).
  FSkinName = SkinNames().contains(value) ? value : kDefaultSkin;
  Apply();
}

void TSkinManager::SetActive(bool value) {
  FActive = value;
  Apply();
}

void TSkinManager::Apply() {
  // No colours means skins are off or the skin comes from a file; both start from the style's
  // standard palette.
  const std::optional<TSkinColours> colours = FActive ? BuiltInColours(FSkinName) : std::nullopt;
  QApplication::setPalette(colours ? PaletteOf(*colours) : QApplication::style()->standardPalette());
  // Palette and sheet are both replaced on each call, so nothing of the previous skin remains.
  qApp->setStyleSheet(FActive ? StyleSheet(FSkinName) : QString());
}

void TSkinManager::FillMenu(QMenu& menu) {
  menu.clear();
  // The group is exclusive by default, so a pick moves the check mark by itself. A change made
  // through the setters shows only after the menu is filled again.
  auto* group = new QActionGroup(&menu);
  for (const QString& name : SkinNames()) {
    QAction* item = menu.addAction(name);
    item->setCheckable(true);
    item->setChecked(FActive && name == FSkinName);
    group->addAction(item);
    connect(item, &QAction::triggered, this, Guard([this, name] {
              // Set directly, so that SetActive applies the look once, with the new name and the
              // flag together. The signal comes last, when listeners already see the new state.
              FSkinName = name;
              SetActive(true);
              emit SkinPicked();
            }));
  }
  menu.addSeparator();
  QAction* off = menu.addAction(QStringLiteral("Skins off"));
  off->setObjectName(QStringLiteral("miSkinsOff"));
  off->setCheckable(true);
  off->setChecked(!FActive);
  group->addAction(off);
  connect(off, &QAction::triggered, this, Guard([this] {
            // The skin name is kept, so switching skins on again brings back the same one.
            SetActive(false);
            emit SkinPicked();
          }));
}
