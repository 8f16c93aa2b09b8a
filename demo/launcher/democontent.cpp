// Writes the content server's tree of the launcher demo: the server list,
// two client builds (the second one changes two files of the first), their
// build information and binary indices, the files themselves under the
// binaries and resources folders, one bundle per index that a fresh cache
// fetches whole, and binary patches from the first build to the second.
//
//   democontent <output folder> <client program>
//
// The content is made with the launcher's own bundle and patch writers, so
// that the demo exercises what the launcher reads.
#include "content/bundlewriter.h"
#include "content/patchwriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <cstdio>

namespace {

const QString OldBuild = QStringLiteral("1000");
const QString NewBuild = QStringLiteral("1001");
// Small enough that the bundles come in several chunks.
const int ChunkSize = 64 * 1024;

struct File
{
    QString name;
    QByteArray data;
};

QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Where a file lies below "ResFiles" (and below a base URL): by content.
QString cachePathOf(const QByteArray &data)
{
    const QString sum = md5(data);
    return sum.left(2) + QLatin1Char('/') + sum;
}

// Bytes that differ from file to file and from run to run of nothing:
// the same tree at every build.
QByteArray filler(quint32 seed, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = char(state >> 24);
    }
    return data;
}

bool write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "democontent: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QByteArray indexText(const QVector<File> &files)
{
    QByteArray text;
    for (const File &f : files) {
        const QByteArray size = QByteArray::number(f.data.size());
        text += f.name.toUtf8() + ',' + cachePathOf(f.data).toUtf8() + ',' + md5(f.data).toUtf8() + ',' + size + ','
                + size + ",0\n";
    }
    return text;
}

// The files below base, each under its cache path.
bool publish(const QString &base, const QVector<File> &files)
{
    for (const File &f : files) {
        if (!write(base + cachePathOf(f.data), f.data))
            return false;
    }
    return true;
}

// The bundle of an index: its files in index order, in chunks, with the
// chunk list the launcher asks for first.
bool publishBundle(const QString &base, const QString &version, const QString &indexName, const QVector<File> &files)
{
    QVector<QByteArray> contents;
    for (const File &f : files)
        contents.append(f.data);
    const QString prefix = base + QStringLiteral("bundles/") + version + QLatin1Char('/') + indexName;
    const QJsonArray chunks = writeChunks(writeBundleStream(contents), prefix, ChunkSize);
    return !chunks.isEmpty() && write(prefix + QStringLiteral(".bundle.chunks"), QJsonDocument(chunks).toJson());
}

QVector<File> resources(int first, int count)
{
    QVector<File> files;
    for (int i = first; i < first + count; ++i)
        files.append({ QStringLiteral("res:/textures/tile%1.dds").arg(i, 3, 10, QLatin1Char('0')),
                       filler(10000 + quint32(i), 512 + (i * 97) % 3000) });
    return files;
}

QVector<File> binaries(const QString &build, const QByteArray &client, const QVector<File> &prefetch,
                       const QVector<File> &full)
{
    QVector<File> files;
    files.append({ QStringLiteral("app:/bin64/orvanclient.exe"), client });
    files.append({ QStringLiteral("app:/start.ini"), "[main]\nbuild=" + build.toUtf8() + "\n" });
    files.append({ QStringLiteral("app:/resfileindex_prefetch.txt"), indexText(prefetch) });
    files.append({ QStringLiteral("app:/resfileindex.txt"), indexText(full) });
    // The library that changes from one build to the next, by a few bytes
    // and a new tail: the patch is far smaller than the file.
    QByteArray library = filler(7, 96 * 1024);
    if (build == NewBuild) {
        for (int i = 0; i < library.size(); i += 4096)
            library[i] = char(library.at(i) ^ 0x5a);
        library += filler(8, 2048);
    }
    files.append({ QStringLiteral("app:/bin64/orvangame.dll"), library });
    for (int i = 0; i < 300; ++i)
        files.append({ QStringLiteral("app:/bin64/data/part%1.dat").arg(i, 3, 10, QLatin1Char('0')),
                       filler(quint32(i), 200 + (i * 37) % 1800) });
    return files;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: democontent <output folder> <client program>\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    QFile clientFile(QString::fromLocal8Bit(argv[2]));
    if (!clientFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "democontent: cannot read %s\n", argv[2]);
        return 1;
    }
    const QByteArray client = clientFile.readAll();
    QDir(out).removeRecursively();

    const QString binariesBase = out + QStringLiteral("orvan/binaries/");
    const QString resourcesBase = out + QStringLiteral("orvan/resources/");
    const QVector<File> prefetch = resources(0, 24);
    const QVector<File> full = prefetch + resources(24, 12);
    if (!publish(resourcesBase, full))
        return 1;

    const QVector<File> oldFiles = binaries(OldBuild, client, prefetch, full);
    const QVector<File> newFiles = binaries(NewBuild, client, prefetch, full);
    for (const auto &build : { qMakePair(OldBuild, oldFiles), qMakePair(NewBuild, newFiles) }) {
        const QString indexName = QStringLiteral("orvanonline_%1.txt").arg(build.first);
        if (!write(out + indexName, indexText(build.second)) || !publish(binariesBase, build.second)
            || !publishBundle(binariesBase, build.first, indexName, build.second)
            || !publishBundle(resourcesBase, build.first, QStringLiteral("resfileindex_prefetch_%1.txt").arg(build.first),
                              prefetch))
            return 1;
    }

    // Patches for the files that the new build changes, named by the old
    // file's cache path and the new file's checksum.
    for (int i = 0; i < newFiles.size(); ++i) {
        const File &before = oldFiles.at(i);
        const File &after = newFiles.at(i);
        if (before.data == after.data)
            continue;
        const QString name = cachePathOf(before.data) + QLatin1Char('_') + md5(after.data) + QStringLiteral(".patch");
        if (!write(binariesBase + QStringLiteral("patches/") + name, makePatch(before.data, after.data)))
            return 1;
    }

    // Solvane, the default server, announces the first build; Ambrel the
    // second, which it takes as patches over what Solvane left in the cache.
    const QJsonObject servers{
        { "order", QJsonArray{ "solvane", "ambrel" } },
        { "main-servers", QJsonArray{ "solvane", "ambrel" } },
        { "servers",
          QJsonObject{ { "solvane", QJsonObject{ { "displayName", "Solvane" },
                                                { "server", "solvane.demo.orvan" },
                                                { "description", "The demo's default server" } } },
                       { "ambrel", QJsonObject{ { "displayName", "Ambrel" },
                                               { "server", "ambrel.demo.orvan" },
                                               { "description", "A server one build ahead" } } } } },
    };
    if (!write(out + QStringLiteral("servers.json"), QJsonDocument(servers).toJson())
        || !write(out + QStringLiteral("orvanclient_SOLVANE.json"),
                  QJsonDocument(QJsonObject{ { "build", OldBuild } }).toJson(QJsonDocument::Compact))
        || !write(out + QStringLiteral("orvanclient_AMBREL.json"),
                  QJsonDocument(QJsonObject{ { "build", NewBuild } }).toJson(QJsonDocument::Compact)))
        return 1;
    return 0;
}
