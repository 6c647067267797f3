/*
 * Routes open requests to an installed launcher or, without one, to Qt's desktop services, and
 * tells web addresses from other URLs.
 */
#include "common/forms/DesktopLauncher.h"

#include <QDesktopServices>

namespace {

class TDesktopServicesLauncher final : public IDesktopLauncher {
 public:
  bool Open(const QUrl& AUrl) override { return QDesktopServices::openUrl(AUrl); }
};

IDesktopLauncher* gInstalled = nullptr;

}  // namespace

IDesktopLauncher& DesktopLauncher() {
  static TDesktopServicesLauncher desktop;
  return gInstalled ? *gInstalled : desktop;
}

void SetDesktopLauncher(IDesktopLauncher* ALauncher) { gInstalled = ALauncher; }

bool IsWebAddress(const QUrl& AUrl) {
  const QString scheme = AUrl.scheme().toLower();
  return AUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !AUrl.host().isEmpty();
}
