#include "tests/support/TestSupport.h"

#include <QFile>
#include <stdexcept>

TempFolder::TempFolder() {
  if (!FDir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

QByteArray ReadFileBytes(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
  return file.readAll();
}

void WriteFileBytes(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + fileName.toStdString());
}
