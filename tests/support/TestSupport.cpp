#include "tests/support/TestSupport.h"

#include <QFile>
#include <algorithm>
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

HRESULT TFaultyIStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (ReadStopAt && FRead >= *ReadStopAt) return ReadResult;
  uint32_t done = 0;
  const HRESULT hr = TMemoryIStream::Read(pv, std::min(cb, ReadChunk), &done);
  FRead += done;
  if (pcbRead) *pcbRead = done;
  return hr;
}

HRESULT TFaultyIStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  const uint32_t allowed = uint32_t(std::min<uint64_t>(cb, WriteLimit - std::min(WriteLimit, FWritten)));
  uint32_t done = 0;
  const HRESULT hr = TMemoryIStream::Write(pv, allowed, &done);
  FWritten += done;
  if (pcbWritten) *pcbWritten = done;
  return Failed(hr) ? hr : WriteResult;
}
