#pragma once
// The look of the program: one of the named skins, or the plain platform look when skins are off.
// The names are those the settings file stores. Each built-in skin is a palette and a style sheet
// made from its colours; a "Skins" folder beside the program may add skins of its own as
// "<name>.qss" (a style sheet over the plain palette). GUI thread only.

#include <QColor>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// The colours of a built-in skin, each text colour with the background it is drawn on: the
// windows (also the top bar's buttons and the tabs), lists and fields, and the accent (selected
// tab, selection, the done part of a progress bar).
struct TSkinColours {
  QColor Window, WindowText;
  QColor Field, FieldText;
  QColor Accent, AccentText;
  QColor Link;  // on Window
};

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

class TSkinManager : public QObject {
  Q_OBJECT

 public:
  static const QString kDefaultSkin;

  explicit TSkinManager(QObject* parent = nullptr);

  // The built-in skins, then those of the "Skins" folder.
  QStringList SkinNames() const;
  const QString& SkinName() const { return FSkinName; }
  // An unknown name gives the default skin.
  void SetSkinName(const QString& value);
  bool Active() const { return FActive; }
  void SetActive(bool value);
  // The style sheet of a skin; empty for an unknown one.
  QString StyleSheet(const QString& skinName) const;
  // The colours of a built-in skin, which the application's palette takes; none for another.
  static std::optional<TSkinColours> BuiltInColours(const QString& skinName);

  // Fills menu with one checkable item per skin and "Skins off"; a pick applies at once and
  // emits SkinPicked.
  void FillMenu(QMenu& menu);

 signals:
  void SkinPicked();

 private:
  void Apply();
  QString SkinsFolder() const;

  QString FSkinName;
  bool FActive = true;
};
