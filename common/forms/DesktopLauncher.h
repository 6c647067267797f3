#pragma once
// Opening files, folders and web pages with the desktop's programs for them (xdg-open): never
// through a shell, never with raised rights. Tests install a launcher of their own that records
// what the program asked to open. GUI thread only.

#include <QUrl>

struct IDesktopLauncher {
  virtual ~IDesktopLauncher() = default;
  // False when the desktop has no program for it or it could not start.
  virtual bool Open(const QUrl& AUrl) = 0;
};

// The launcher in use: the desktop's unless SetDesktopLauncher installed another.
IDesktopLauncher& DesktopLauncher();
// Installs launcher (not owned; it must outlive its use); null brings the desktop's back.
void SetDesktopLauncher(IDesktopLauncher* ALauncher);

// Whether AUrl is a web page (http or https with a host): the only addresses taken from
// outside input that the program opens.
bool IsWebAddress(const QUrl& AUrl);
