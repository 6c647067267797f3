#pragma once
// The one codec for 8-bit text files and short texts between programs: UTF-8 out, without a
// byte-order mark; in, a leading UTF-8 byte-order mark is dropped, then UTF-8 when the bytes are
// valid UTF-8, else Windows-1252, so files written on older systems still read.

#include <QByteArray>
#include <QString>

QByteArray EncodeAnsiText(const QString& text);
QString DecodeAnsiText(const QByteArray& bytes);
bool IsValidUtf8(const QByteArray& bytes);
