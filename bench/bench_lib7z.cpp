// Extraction speed of Lib7z against the 7zz command on the same archive.
//
//   bench_lib7z [data-folder] [runs]
//
// The archive (about 200 MB of text and incompressible data in a few thousand
// files, packed by 7zz with its defaults) is made once and kept in the data
// folder; later runs reuse it.

#include "binarycontent/lib7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <utility>

static QTextStream out(stdout);

static void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
        out << "cannot write " << path << Qt::endl;
        ::exit(2);
    }
}

static void makeData(const QString &root)
{
    QRandomGenerator gen(20261221);
    static const char *words[] = { "installer ", "component ", "orvan ", "archive ", "payload ",
                                   "metadata\n", "launcher ", "shader ", "texture ", "locale ",
                                   "1.0.3 ", "<item id=\"", "\"/>\n", "function ", "return ",
                                   "{\n", "}\n", "Telvar ", "0x7f3a ", "maintenance " };
    qint64 total = 0;
    // About 130 MB of text in 2600 files of varying size.
    for (int i = 0; i < 2600; ++i) {
        const int size = 8 * 1024 + int(gen.bounded(90 * 1024));
        QByteArray text;
        text.reserve(size + 32);
        while (text.size() < size)
            text += words[gen.bounded(20)];
        writeFile(QString("%1/text/%2/file%3.txt").arg(root).arg(i % 40).arg(i), text);
        total += text.size();
    }
    // About 70 MB that does not compress, in 400 files.
    for (int i = 0; i < 400; ++i) {
        QByteArray bin(64 * 1024 + int(gen.bounded(224 * 1024)), Qt::Uninitialized);
        gen.fillRange(reinterpret_cast<quint32 *>(bin.data()), bin.size() / 4);
        writeFile(QString("%1/bin/%2/blob%3.dat").arg(root).arg(i % 10).arg(i), bin);
        total += bin.size();
    }
    out << "made " << total / (1024 * 1024) << " MB of data" << Qt::endl;
}

// True when both trees hold the same files with the same bytes.
static bool sameTrees(const QString &a, const QString &b)
{
    QStringList left, right;
    for (auto [root, list] : { std::make_pair(a, &left), std::make_pair(b, &right) }) {
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            list->append(QDir(root).relativeFilePath(it.next()));
        list->sort();
    }
    if (left != right)
        return false;
    for (const QString &name : qAsConst(left)) {
        QFile x(a + "/" + name), y(b + "/" + name);
        if (QFileInfo(x).isDir())
            continue;
        if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.readAll() != y.readAll())
            return false;
    }
    return true;
}

static bool run(const QString &program, const QStringList &arguments, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    p.waitForFinished(-1);
    p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                            : QStringLiteral(ORVAN_BENCH_DATA_DIR)).absoluteFilePath();
    const int runs = argc > 2 ? qMax(1, atoi(argv[2])) : 3;
    const QString sevenZip = QStandardPaths::findExecutable("7zz");
    if (sevenZip.isEmpty()) {
        out << "7zz not found: nothing to compare with" << Qt::endl;
        return 1;
    }
    QDir().mkpath(base);
    // The packer's defaults give one solid block for this much data; the
    // second archive is cut into blocks of 32 MB (-ms=32m), which lets Lib7z
    // decode several blocks side by side.
    const QString data = base + "/data";
    struct Variant { QString name; QStringList switches; };
    const QVector<Variant> variants = { { "bench.7z", {} }, { "bench-blocks.7z", { "-ms=32m" } } };
    for (const Variant &v : variants) {
        const QString archive = base + "/" + v.name;
        if (QFile::exists(archive))
            continue;
        if (!QFileInfo::exists(data + "/done")) {
            QDir(data).removeRecursively();
            makeData(data);
            writeFile(data + "/done", QByteArray());
        }
        out << "packing " << v.name << " with 7zz..." << Qt::endl;
        if (!run(sevenZip, QStringList({ "a", "-bd", "-bso0" }) + v.switches
                     + QStringList({ archive + ".part", "text", "bin" }), data)
            || !QFile::rename(archive + ".part", archive)) {
            out << "7zz a failed" << Qt::endl;
            return 1;
        }
    }
    QDir(data).removeRecursively();

    Lib7z::registerCodecsOnce();
    const QString target = base + "/out";
    for (const Variant &v : variants) {
    const QString archive = base + "/" + v.name;
    out << "archive: " << archive << " (" << QFileInfo(archive).size() / (1024 * 1024) << " MB"
        << (v.switches.isEmpty() ? QString() : ", " + v.switches.join(' ')) << ")" << Qt::endl;
    double bestLib = 1e30, best7z = 1e30;
    for (int i = 0; i < runs; ++i) {
        QDir(target).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        QFile file(archive);
        file.open(QIODevice::ReadOnly);
        try {
            Lib7z::extractArchive(&file, target + "/lib7z");
        } catch (const Lib7z::SevenZipException &e) {
            out << "Lib7z failed: " << e.message() << Qt::endl;
            return 1;
        }
        const double lib = timer.nsecsElapsed() / 1e9;
        timer.restart();
        if (!run(sevenZip, { "x", "-y", "-bd", "-bso0", "-o" + target + "/7zz", archive }, base)) {
            out << "7zz x failed" << Qt::endl;
            return 1;
        }
        const double seven = timer.nsecsElapsed() / 1e9;
        if (i == 0 && !sameTrees(target + "/lib7z", target + "/7zz")) {
            out << "Lib7z and 7zz extracted different trees" << Qt::endl;
            return 1;
        }
        out << QString("run %1: Lib7z %2 s, 7zz x %3 s").arg(i + 1).arg(lib, 0, 'f', 3)
                   .arg(seven, 0, 'f', 3) << Qt::endl;
        bestLib = qMin(bestLib, lib);
        best7z = qMin(best7z, seven);
    }
    QDir(target).removeRecursively();
    out << QString("best: Lib7z %1 s, 7zz x %2 s, ratio Lib7z/7zz %3")
               .arg(bestLib, 0, 'f', 3).arg(best7z, 0, 'f', 3).arg(bestLib / best7z, 0, 'f', 2)
        << Qt::endl;
    }
    QDir(target).removeRecursively();
    return 0;
}
