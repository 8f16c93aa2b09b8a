#ifndef ORVAN_TEST_PLANTEDLINK_H
#define ORVAN_TEST_PLANTEDLINK_H

// What someone who may write in a folder of the launcher's could put at a
// name the launcher writes: a link to a player's file ("link"), a link to
// where a player's file would be made ("dangling link"), or another name
// of a player's file ("hard link", same file system only).

#include "common/orvantest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <unistd.h>

namespace PlantedLink {

// The kinds, for a test's rows.
inline const char *const kinds[] = { "link", "dangling link", "hard link" };

// A test's rows for one writer: a column "kind", a row for each.
inline void addKindRows()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : kinds)
        QTest::newRow(kind) << kind;
}

inline QByteArray playersText()
{
    return QByteArrayLiteral("the player's own");
}

// Makes the player's file (unless the link is to dangle) and puts the link
// of kind at name; false when it could not be made.
inline bool plant(const QString &name, const QString &player, const QString &kind)
{
    QDir().mkpath(QFileInfo(player).path());
    QDir().mkpath(QFileInfo(name).path());
    if (kind == QLatin1String("dangling link"))
        return QFile::link(player, name);
    OrvanTest::writeFile(player, playersText());
    if (kind == QLatin1String("link"))
        return QFile::link(player, name);
    return ::link(QFile::encodeName(player).constData(), QFile::encodeName(name).constData()) == 0;
}

// Whether the player's file is as it was: untouched, or still not made.
inline bool playerUntouched(const QString &player, const QString &kind)
{
    if (kind == QLatin1String("dangling link"))
        return !QFileInfo::exists(player);
    return OrvanTest::readFile(player) == playersText();
}

// Whether name is a file of its own (no link) that holds content.
inline bool holds(const QString &name, const QByteArray &content)
{
    return !QFileInfo(name).isSymLink() && OrvanTest::readFile(name) == content;
}

} // namespace PlantedLink

#endif // ORVAN_TEST_PLANTEDLINK_H
