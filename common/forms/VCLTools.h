#pragma once
// Two helpers for windows: TControlSettings keeps a control's place, size and named values of its
// own in an options store between runs, and DrawGradientLines paints a shaded band.

#include <QColor>
#include <QObject>
#include <QPainter>
#include <QWidget>
#include <memory>

#include "common/OptionsTools.h"
#include "common/UTF8Lists.h"

// Stores the place and size of the control that owns it (its parent; of a maximised window the
// place and size it is restored to) under OwnerBranch of an options store: "Left", "Top", "Width",
// "Height" and, in the section kAdditionalParametersSection,
// the additional parameters. Made after its owner is complete (the owner's class name is taken at
// creation). It saves when it is freed, and when its owner is freed first; once the owner is gone
// it saves nothing more. GUI thread only.
class TControlSettings : public QObject {
  Q_OBJECT

 public:
  static const QString kAdditionalParametersSection;

  // Raises EAssertionFailed "AOwner is not assigned" or "AOwner is not TControl" (not a widget).
  explicit TControlSettings(QObject* AOwner);
  ~TControlSettings() override;

  // Whether OwnerBranch names the owner by its class (true after creation) or by its objectName.
  bool ByClassName() const { return FByClassName; }
  void SetByClassName(bool value) { FByClassName = value; }
  const ICommonOptionsPtr& Options() const { return FOptions; }
  void SetOptions(ICommonOptionsPtr value) { FOptions = std::move(value); }
  // Always ends with the store's delimiter. Setting it needs options ("Options not assigned").
  const QString& MasterBranch() const { return FMasterBranch; }
  void SetMasterBranch(const QString& value);
  // False once the owner is freed.
  bool Attached() const { return FAttached; }
  bool Active() const { return FActive; }
  void SetActive(bool value) { FActive = value; }
  // name=value lines kept with the layout; made on first use.
  TUTF8RTHashedStringList& AdditionalParameters();
  // MasterBranch + the owner's class name or objectName + the delimiter.
  QString OwnerBranch() const;

  // Both raise EAssertionFailed "Owner is not assigned", "Options are not assigned" or "Component
  // for saving is not attached". Load keeps each value that the store lacks as it is; it replaces
  // the additional parameters when the store has their section.
  virtual void Load();
  virtual void Save();
  // Active, owner present, attached and options set.
  bool CanLoad() const;
  bool CanSave() const;

  // Saves every TControlSettings that AControl owns and that can save, the last made first.
  static void DoSave(QWidget* AControl);

 private:
  QWidget* Owner() const;
  void CheckReady() const;
  void OwnerDestroyed();

  bool FByClassName = true;
  ICommonOptionsPtr FOptions;
  QString FMasterBranch;
  bool FAttached = true;
  bool FActive = true;
  std::unique_ptr<TUTF8RTHashedStringList> FAdditionalParameters;
  QString FOwnerClassName;
};

// Makes a TControlSettings for AOwner over AOptions under the master branch "ByClassName" or
// "ByName" and loads it when it can. The owner frees it.
TControlSettings* AttachControlSettings(QWidget* AOwner, ICommonOptionsPtr AOptions, bool AByClassName);

// Fills rows Y1 to Y2 - 1 between X1 and X2 (X2 excluded; X1 = X2 sets single pixels) with AColor
// darkening away from the row at two thirds of the band: each row d rows away from it loses
// d / mid / AFactor of each colour component, where mid is that row's number. A band whose middle
// row is 0 is drawn in AColor throughout. Leaves the painter's pen at the last row's colour and its
// brush at AColor.
void DrawGradientLines(int X1, int Y1, int X2, int Y2, QPainter& ACanvas, const QColor& AColor, double AFactor);
