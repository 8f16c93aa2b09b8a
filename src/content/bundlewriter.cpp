/*
 * Builds bundles in the form BundleUnpacker reads: writeBundleStream joins the files into one
 * stream of records, which writeChunks then cuts into files and describes.
 */
#include "content/bundlewriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtEndian>

QByteArray writeBundleStream(const QVector<QByteArray> &files)
{
    QByteArray stream;
    for (const QByteArray &file : files) {
        const QByteArray compressed = qCompress(file);
        char length[4];
        // qCompress's 4-byte size header is not counted: a result of 104 bytes is recorded as 100.
        qToLittleEndian<qint32>(compressed.size() - 4, length);
        stream.append(length, 4);
        stream += compressed;
    }
    return stream;
}

QJsonArray writeChunks(const QByteArray &stream, const QString &base, int chunkSize)
{
    QJsonArray chunks;
    QDir().mkpath(QFileInfo(base).path());
    // Cuts ignore record borders: 250 bytes at a chunkSize of 100 give 100, 100 and 50. chunkSize
    // must be above 0 for offset to advance. An empty stream gives an empty array, like a failure.
    for (int offset = 0, number = 1; offset < stream.size(); offset += chunkSize, ++number) {
        const QByteArray piece = stream.mid(offset, chunkSize);
        const QString path = base + QStringLiteral(".bundle.%1").arg(number);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(piece) != piece.size())
            return QJsonArray();
        chunks.append(QJsonObject{
                { QStringLiteral("name"), QFileInfo(path).fileName() },
                { QStringLiteral("size"), piece.size() },
                { QStringLiteral("checksum"),
                  QString::fromLatin1(QCryptographicHash::hash(piece, QCryptographicHash::Md5).toHex()) },
        });
    }
    return chunks;
}
