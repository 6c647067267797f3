#pragma once
// Small helpers shared by the tests.

#include <QString>
#include <QTemporaryDir>

// A fresh folder under the system's temporary folder, removed with the fixture.
class TempFolder {
 public:
  TempFolder();
  QString Path() const { return FDir.path(); }
  QString FilePath(const QString& name) const { return FDir.filePath(name); }

 private:
  QTemporaryDir FDir;
};

QByteArray ReadFileBytes(const QString& fileName);
void WriteFileBytes(const QString& fileName, const QByteArray& bytes);

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
