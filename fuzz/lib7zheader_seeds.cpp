// Writes the seed archives of the 7z header fuzz target into the folder
// given as the first argument, each made by Lib7z from files made here:
//
//   lib7zheader_seeds <folder>
//
// Lib7z's writer puts all data in one solid block, so there is no seed of
// several blocks; a stored archive keeps its header plain, a compressed one
// packs it. At the lowest level the writer resets the LZMA2 dictionary
// every 4 MiB, which gives the seed of a block in segments.

#include "binarycontent/lib7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray text(int lines, char seed)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += "line " + QByteArray::number(i) + ' ' + QByteArray(i % 7 + 1, seed) + '\n';
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir work;
    if (!QDir().mkpath(out) || !work.isValid()) {
        std::fprintf(stderr, "cannot create the folders\n");
        return 1;
    }
    const QString src = work.path();
    struct Seed
    {
        const char *name;
        QStringList sources;
        Lib7z::Compression level;
    };
    bool ok = writeFile(src + "/one.txt", text(40, 'a'))
        && writeFile(src + "/several/a.txt", text(30, 'b'))
        && writeFile(src + "/several/sub/b.txt", text(50, 'c'))
        && writeFile(src + "/several/sub/c.bin", QByteArray(700, '\x5a'))
        && writeFile(src + "/mixed/empty.txt", QByteArray())
        && writeFile(src + "/mixed/data.txt", text(20, 'd'))
        && QDir().mkpath(src + "/mixed/folder");
    for (int i = 0; ok && i < 24; ++i)
        ok = writeFile(QString("%1/many/d%2/f%3.txt").arg(src).arg(i % 3).arg(i), text(i + 1, 'e'));
    ok = ok && writeFile(src + "/large/a.txt", QByteArray(9 << 20, 'f'))
        && writeFile(src + "/large/b.txt", text(10, 'g'));
    if (!ok) {
        std::fprintf(stderr, "cannot write the source files\n");
        return 1;
    }
    const QVector<Seed> seeds = {
        { "one-file.7z", { src + "/one.txt" }, Lib7z::Compression::Normal },
        { "several-files.7z", { src + "/several" }, Lib7z::Compression::Normal },
        { "empty-file-and-folder.7z", { src + "/mixed" }, Lib7z::Compression::Normal },
        { "stored.7z", { src + "/several" }, Lib7z::Compression::Non },
        { "many-files.7z", { src + "/many" }, Lib7z::Compression::Fastest },
        { "segments.7z", { src + "/large" }, Lib7z::Compression::Fastest },
    };
    try {
        for (const Seed &seed : seeds) {
            const QString archive = out + QLatin1Char('/') + QLatin1String(seed.name);
            QFile::remove(archive);
            Lib7z::createArchive(archive, seed.sources, Lib7z::TmpFile::No, seed.level);
        }
        const QString empty = Lib7z::createTemporaryEmptyArchive();
        QFile::remove(out + "/empty.7z");
        const bool copied = QFile::copy(empty, out + "/empty.7z");
        QFile::remove(empty);
        if (!copied) {
            std::fprintf(stderr, "cannot write %s/empty.7z\n", qPrintable(out));
            return 1;
        }
    } catch (const Lib7z::SevenZipException &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
