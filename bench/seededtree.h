#ifndef BENCH_SEEDEDTREE_H
#define BENCH_SEEDEDTREE_H

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QVector>

#include <functional>

// Random files of a fixed layout (path below root, size) under root, made
// once and kept so that later runs read a warm cache. Each file's MD5 goes
// to a list that `md5sum -c` reads in root and to add(path, size, md5).
// False when a file or the list cannot be written.
inline bool seedTree(const QString &root, const QVector<QPair<QString, qint64>> &files, const QString &sumsPath,
                     const std::function<void(const QString &, qint64, const QByteArray &)> &add)
{
    QFile sums(sumsPath);
    if (!QDir().mkpath(root) || !sums.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(20261226);
    for (const auto &file : files) {
        const QString path = root + file.first;
        QByteArray data;
        QFile existing(path);
        if (existing.size() == file.second && existing.open(QIODevice::ReadOnly)) {
            data = existing.readAll();
        } else {
            data.resize(int(file.second));
            generator.fillRange(reinterpret_cast<quint32 *>(data.data()), int(data.size() / 4));
            QDir().mkpath(QFileInfo(path).path());
            QFile target(path);
            if (!target.open(QIODevice::WriteOnly) || target.write(data) != data.size())
                return false;
        }
        const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        add(file.first, file.second, md5);
        sums.write(md5 + "  " + QFile::encodeName(file.first) + '\n');
    }
    return true;
}

#endif // BENCH_SEEDEDTREE_H
