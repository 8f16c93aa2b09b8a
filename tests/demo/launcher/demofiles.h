#ifndef ORVAN_TEST_DEMOFILES_H
#define ORVAN_TEST_DEMOFILES_H

// What the launcher demo tests read of the demo's files: MD5 sums and the
// lines of index files.
#include "common/orvantest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QString>

inline QString md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

struct Entry
{
    QString name;
    QString cachePath;
    QString checksum;
};

inline QList<Entry> readIndex(const QString &path)
{
    QList<Entry> entries;
    for (const QByteArray &line : OrvanTest::readFile(path).split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 6)
            entries.append({ QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]) });
    }
    return entries;
}

#endif // ORVAN_TEST_DEMOFILES_H
