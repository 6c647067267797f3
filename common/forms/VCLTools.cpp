/*
 * Carries a widget's place, size and named values between the widget and an options store, and
 * paints a band that darkens away from one row. AttachControlSettings makes the settings object a
 * child of the widget, points it at a branch and loads at once; the save comes from the
 * destructor, from the owner's destroyed signal or from DoSave. Load and Save build the same keys
 * from OwnerBranch, so changing the owner's naming or the master branch between them sends the
 * save to another place than the load read.
 */
#include "common/forms/VCLTools.h"

#include <algorithm>
#include <cmath>

#include "common/Exceptions.h"

namespace {

const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

// Brackets a batch of changes, so that other threads see the layout whole.
class TWriteBatch {
 public:
  // Tied to scope, so EndWrite also runs when a SetValue raises halfway through a save.
  explicit TWriteBatch(ICommonOptions& options) : FOptions(options) { FOptions.BeginWrite(); }
  ~TWriteBatch() { FOptions.EndWrite(); }
  TWriteBatch(const TWriteBatch&) = delete;
  TWriteBatch& operator=(const TWriteBatch&) = delete;

 private:
  ICommonOptions& FOptions;
};

}  // namespace

const QString TControlSettings::kAdditionalParametersSection =
    QStringLiteral("AdditionalParameters7A4060872CAF48E88E90749AEF5102E9");

TControlSettings::TControlSettings(QObject* AOwner) : QObject(AOwner) {
  ORV_ASSERT_MSG(AOwner, QStringLiteral("AOwner is not assigned"));
  ORV_ASSERT_MSG(qobject_cast<QWidget*>(AOwner), QStringLiteral("AOwner is not TControl"));
  // While the owner is being destroyed, metaObject() names the base class whose destructor is
  // running, so the name is taken while the owner is whole and reused for a save made at its end.
  FOwnerClassName = QString::fromLatin1(AOwner->metaObject()->className());
  // The owner frees this as its child; should it announce its end first, save then.
  connect(AOwner, &QObject::destroyed, this, [this] { OwnerDestroyed(); });
}

TControlSettings::~TControlSettings() {
  // A destructor must not raise; a store that cannot take the values loses this one save.
  try {
    // OwnerDestroyed leaves FAttached false, so when the signal came first this test fails and the
    // layout is not written twice.
    if (CanSave()) Save();
  } catch (const std::exception& e) {
    qWarning("Saving the layout of %s: %s", qUtf8Printable(OwnerBranch()), e.what());
  }
}

void TControlSettings::OwnerDestroyed() {
  try {
    if (CanSave()) Save();
  } catch (const std::exception& e) {
    qWarning("Saving the layout of %s: %s", qUtf8Printable(OwnerBranch()), e.what());
  }
  // Cleared after a failed save as well, so the destructor does not try again.
  FAttached = false;
}

void TControlSettings::SetMasterBranch(const QString& value) {
  ORV_ASSERT_MSG(FOptions, QStringLiteral("Options not assigned"));
  FMasterBranch = ICommonOptions::IncludeTrailingDelimiter(value);
}

TUTF8RTHashedStringList& TControlSettings::AdditionalParameters() {
  // Until a caller asks for the list or Load finds its section the pointer stays null, and Save
  // then writes no additional parameters.
  if (!FAdditionalParameters) FAdditionalParameters = std::make_unique<TUTF8RTHashedStringList>();
  return *FAdditionalParameters;
}

QWidget* TControlSettings::Owner() const { return qobject_cast<QWidget*>(parent()); }

QString TControlSettings::OwnerBranch() const {
  const QWidget* owner = Owner();
  const QString name = FByClassName ? FOwnerClassName : owner ? owner->objectName() : QString();
  return FMasterBranch + name + ICommonOptions::Delimiter();
}

bool TControlSettings::CanLoad() const { return FActive && Owner() && FAttached && FOptions; }
bool TControlSettings::CanSave() const { return CanLoad(); }

void TControlSettings::CheckReady() const {
  ORV_ASSERT_MSG(Owner(), QStringLiteral("Owner is not assigned"));
  ORV_ASSERT_MSG(FOptions, QStringLiteral("Options are not assigned"));
  ORV_ASSERT_MSG(FAttached, QStringLiteral("Component for saving is not attached"));
}

void TControlSettings::Load() {
  CheckReady();
  QWidget* owner = Owner();
  ICommonOptions& options = *FOptions;
  const QString branch = OwnerBranch();
  // Each value is applied alone with the widget's current one as its default. A widget at 10, 20
  // with only Top = 50 stored stays at 10, 20 after the first move and goes to 10, 50 with the
  // second.
  owner->move(int(options.GetAsIntegerDef(branch + kLeft, owner->x())), owner->y());
  owner->move(owner->x(), int(options.GetAsIntegerDef(branch + kTop, owner->y())));
  owner->resize(int(options.GetAsIntegerDef(branch + kWidth, owner->width())), owner->height());
  owner->resize(owner->width(), int(options.GetAsIntegerDef(branch + kHeight, owner->height())));

  const std::unique_ptr<TUTF8StringList> lines = options.GetAsStrings(branch + kAdditionalParametersSection);
  if (!lines) return;
  TUTF8RTHashedStringList& parameters = AdditionalParameters();
  parameters.Clear();
  for (int i = 0; i < lines->Count(); ++i) {
    // The lines supply only the names; each value is read through its own path below the section.
    const QString name = lines->Names(i);
    const QString path = ICommonOptions::BuildPath({branch, kAdditionalParametersSection, name});
    parameters.Add(name + QLatin1Char('=') + options.GetAsWideStringDef(path, QString()));
  }
}

void TControlSettings::Save() {
  CheckReady();
  const QWidget* owner = Owner();
  ICommonOptions& options = *FOptions;
  const QString branch = OwnerBranch();
  // Opened after the checks, so a save that is refused starts no batch; the early return below
  // closes it too.
  const TWriteBatch batch(options);
  // A maximised window keeps the place and size it goes back to (its frame at the same offset).
  const bool normal = !owner->isWindow() || !(owner->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  const QRect client = normal ? owner->geometry() : owner->normalGeometry();
  // pos() counts the window frame and geometry() does not, and Load's move() takes a point of the
  // first kind. With pos (0, 0) and geometry at (8, 31) the offset is (-8, -31), so a normal
  // geometry at (108, 131) is stored as (100, 100).
  const QPoint frame = normal ? owner->pos() : client.topLeft() + (owner->pos() - owner->geometry().topLeft());
  options.SetValue(branch + kLeft, qint64(frame.x()));
  options.SetValue(branch + kTop, qint64(frame.y()));
  options.SetValue(branch + kWidth, qint64(client.width()));
  options.SetValue(branch + kHeight, qint64(client.height()));
  if (!FAdditionalParameters) return;
  for (int i = 0; i < FAdditionalParameters->Count(); ++i) {
    const QString path =
        ICommonOptions::BuildPath({branch, kAdditionalParametersSection, FAdditionalParameters->Names(i)});
    options.SetWideString(path, FAdditionalParameters->ValueFromIndex(i));
  }
}

void TControlSettings::DoSave(QWidget* AControl) {
  const QList<TControlSettings*> all = AControl->findChildren<TControlSettings*>(Qt::FindDirectChildrenOnly);
  for (auto it = all.crbegin(); it != all.crend(); ++it) {
    if ((*it)->CanSave()) (*it)->Save();
  }
}

TControlSettings* AttachControlSettings(QWidget* AOwner, ICommonOptionsPtr AOptions, bool AByClassName) {
  auto* settings = new TControlSettings(AOwner);
  settings->SetByClassName(AByClassName);
  settings->SetOptions(std::move(AOptions));
  // SetOptions has to come before this, as SetMasterBranch asserts that the options are there.
  settings->SetMasterBranch(AByClassName ? QStringLiteral("ByClassName") : QStringLiteral("ByName"));
  if (settings->CanLoad()) settings->Load();
  return settings;
}

void DrawGradientLines(int X1, int Y1, int X2, int Y2, QPainter& ACanvas, const QColor& AColor, double AFactor) {
  ACanvas.setBrush(AColor);
  ACanvas.setPen(AColor);
  const int red = AColor.red();
  const int green = AColor.green();
  const int blue = AColor.blue();
  // The division comes first and drops the remainder: a band from 0 to 90 has its middle at 60,
  // one from 0 to 100 at 66.
  const int mid = Y1 + 2 * ((Y2 - Y1) / 3);
  const auto shade = [&](int component, int d) {
    if (mid == 0) return component;
    // With mid 60, factor 2 and a component of 200, a row 30 away loses 30 / 60 * 200 / 2 = 50 and
    // gets 150. A negative mid makes the loss negative and brightens the row, so the result is
    // clamped at both ends.
    const int lost = int(std::nearbyint(double(d) / mid * component / AFactor));
    return std::clamp(component - lost, 0, 255);
  };
  const auto drawRow = [&](int y, int d) {
    ACanvas.setPen(QColor(shade(red, d), shade(green, d), shade(blue, d)));
    if (X1 == X2) {
      ACanvas.drawPoint(X1, y);
    } else {
      // drawLine paints both of its ends, so X2 is pulled in by one from the side it lies on: 10
      // to 20 paints 10 to 19, and 20 to 10 paints 20 to 11.
      ACanvas.drawLine(X1, y, X2 > X1 ? X2 - 1 : X2 + 1, y);
    }
  };
  for (int y = mid - 1; y >= Y1; --y) drawRow(y, mid - y);
  for (int y = mid; y < Y2; ++y) drawRow(y, y - mid);
}
