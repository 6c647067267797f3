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

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The message of the E that action raises; a test failure (and an empty text) when it raises
// nothing or something else.
template <class E, class F>
QString RaisedMessage(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  } catch (...) {
    ADD_FAILURE() << "raised another exception than expected";
    return QString();
  }
  ADD_FAILURE() << "raised nothing";
  return QString();
}
