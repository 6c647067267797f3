#pragma once
// The one codec for 8-bit text files and short texts between programs: UTF-8 out, without a
// byte-order mark; in, a leading UTF-8 byte-order mark is dropped, then UTF-8 when the bytes are
// valid UTF-8, else Windows-1252, so files written on older systems still read.

#include <QByteArray>
#include <QString>

QByteArray EncodeAnsiText(const QString& text);
QString DecodeAnsiText(const QByteArray& bytes);
bool IsValidUtf8(const QByteArray& bytes);
// The bytes whose Windows-1252 reading is text (the inverse of DecodeAnsiText's fall-back); a
// character Windows-1252 has no byte for becomes "?".
QByteArray EncodeCp1252(const QString& text);
