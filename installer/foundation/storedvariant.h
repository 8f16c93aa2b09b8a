#ifndef KORVEX_STOREDVARIANT_H
#define KORVEX_STOREDVARIANT_H

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVector>

namespace Korvex {

// Whether a value written with QDataStream's variant format holds only plain
// data: numbers, text, byte arrays, dates and times, URLs, JSON and lists,
// maps and hashes of them, and the program's own types named in
// allowedUserTypes (their stream operators are ours). Qt's decoders of GUI
// types (images, pixmaps, cursors, fonts …) need a GUI application and
// crash on some damaged data even with one, and no value this program
// stores is of such a type, so a stored value of one is refused before it
// is decoded. May throw std::bad_alloc on a damaged count, as reading the
// value itself would.
bool isPlainStoredVariant(const QByteArray &data, QDataStream::Version version,
                          const QVector<int> &allowedUserTypes = {});

// The same for every "@Variant(…)" and "@DateTime(…)" value or list item
// of the INI file at path, as QSettings reads it after its own unescaping
// (an "@" may be written as an escape), which QSettings would decode with
// the same decoders. A file that cannot be read here counts as plain: its
// reader reports it.
bool iniHoldsOnlyPlainValues(const QString &path, const QVector<int> &allowedUserTypes = {});

} // namespace Korvex

#endif // KORVEX_STOREDVARIANT_H
