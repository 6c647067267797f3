#pragma once
// The look of the program: one of the named skins, or the plain platform look when skins are off.
// The names are those the settings file stores. Each skin is a style sheet made from its colours;
// a "Skins" folder beside the program may add skins of its own as "<name>.qss". GUI thread only.

#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>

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
