// Speed and memory of Lib7z against the 7zz command on the same archives.
//
//   bench_lib7z [data-folder] [pairs] [row...]
//
// Rows (all by default):
//   mixed        3,000 files, about 200 MB of text and incompressible data,
//                packed by 7zz with its defaults (one solid block)
//   mixed-blocks the same data packed with -ms=32m (several blocks)
//   large        10 files of 50-150 MiB, half text, half random (one block)
//   small        20,000 files of 1-4 KiB (one block)
//   create       creating an archive of the first data set at level 5,
//                against 7zz a -mx5
//
// Each row runs Lib7z and 7zz in interleaved pairs, each in its own process
// so that its peak memory can be read (printed beside each run), and
// prints both times' minimum and median and the ratio of the medians. The data
// is made once by the bench's own generator and kept in the data folder;
// use a tmpfs folder so that the disk does not set the pace.
//
// bench_lib7z --extract <archive> <target> and --create <archive> <folder>...
// are the child modes the bench runs itself in; --measure <file> <program>...
// runs a program and writes its peak memory to the file. (A child started
// from a process inherits that process's peak as its own starting figure, so
// the programs are started from this small helper, not from the bench with
// its data in memory: figures under about 15 MB are the helper's.)

#include "benchpairs.h"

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

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

extern char **environ;

static QTextStream &out = BenchPairs::out();

static void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
        out << "cannot write " << path << Qt::endl;
        ::exit(2);
    }
}

static const char *const s_words[] = { "installer ", "component ", "orvan ", "archive ", "payload ",
                                       "metadata\n", "launcher ", "shader ", "texture ", "locale ",
                                       "1.0.3 ", "<item id=\"", "\"/>\n", "function ", "return ",
                                       "{\n", "}\n", "Telvar ", "0x7f3a ", "maintenance " };

static QByteArray text(QRandomGenerator &gen, int size)
{
    QByteArray t;
    t.reserve(size + 32);
    while (t.size() < size)
        t += s_words[gen.bounded(20)];
    t.truncate(size);
    return t;
}

static QByteArray noise(QRandomGenerator &gen, int size)
{
    QByteArray bin(size, Qt::Uninitialized);
    gen.fillRange(reinterpret_cast<quint32 *>(bin.data()), bin.size() / 4);
    return bin;
}

// About 130 MB of text in 2,600 files and 70 MB of noise in 400.
static void makeMixed(const QString &root)
{
    QRandomGenerator gen(20261221);
    for (int i = 0; i < 2600; ++i)
        writeFile(QString("%1/text/%2/file%3.txt").arg(root).arg(i % 40).arg(i),
                  text(gen, 8 * 1024 + int(gen.bounded(90 * 1024))));
    for (int i = 0; i < 400; ++i)
        writeFile(QString("%1/bin/%2/blob%3.dat").arg(root).arg(i % 10).arg(i),
                  noise(gen, 64 * 1024 + int(gen.bounded(224 * 1024))));
}

// 10 files of 50-150 MiB (1,000 MiB), text and noise in turn.
static void makeLarge(const QString &root)
{
    QRandomGenerator gen(20261222);
    for (int i = 0; i < 10; ++i) {
        const int size = (50 + 100 * i / 9) << 20;
        writeFile(QString("%1/large/part%2.%3").arg(root).arg(i).arg(i % 2 ? "bin" : "txt"),
                  i % 2 ? noise(gen, size) : text(gen, size));
    }
}

// 20,000 files of 1-4 KiB.
static void makeSmall(const QString &root)
{
    QRandomGenerator gen(20261223);
    for (int i = 0; i < 20000; ++i)
        writeFile(QString("%1/small/%2/f%3.txt").arg(root).arg(i % 100).arg(i),
                  text(gen, 1024 + int(gen.bounded(3 * 1024))));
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

struct Measured
{
    bool ok = false;
    double seconds = 0;
    qint64 peakKiB = 0;
};

static QString s_self;

// Runs a program in its own process and reads its wall time and peak memory.
static Measured measure(const QString &program, const QStringList &arguments, const QString &dir)
{
    const QString peakFile = QDir::tempPath() + QString("/bench_lib7z-peak-%1").arg(::getpid());
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(s_self));
    storage.push_back("--measure");
    storage.push_back(QFile::encodeName(peakFile));
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray cwd = QFile::encodeName(dir);
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    Measured m;
    QElapsedTimer timer;
    timer.start();
    ::chdir(cwd.constData());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::chdir(here.constData());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return m;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return m;
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly))
        m.peakKiB = peak.readAll().trimmed().toLongLong();
    peak.remove();
    return m;
}

// The --measure helper: no Qt, so that its own peak stays small.
static int measureMode(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0)
        return 2;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 2;
    if (FILE *f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%ld\n", usage.ru_maxrss);
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

static bool pack7zz(const QString &sevenZip, const QString &archive, const QStringList &switches,
                    const QStringList &sources, const QString &dir)
{
    if (QFile::exists(archive))
        return true;
    out << "packing " << QFileInfo(archive).fileName() << " with 7zz..." << Qt::endl;
    QFile::remove(archive + ".part");
    const Measured m = measure(sevenZip, QStringList({ "a", "-bd", "-bso0" }) + switches
                                             + QStringList(archive + ".part") + sources, dir);
    return m.ok && QFile::rename(archive + ".part", archive);
}

static BenchPairs::Sample sample(const Measured &m)
{
    return BenchPairs::Sample(m.ok ? m.seconds : -1, QString("peak %1 MB").arg(m.peakKiB / 1024));
}

static int childMode(const QStringList &args)
{
    try {
        Lib7z::registerCodecsOnce();
        if (args.at(1) == "--extract" && args.size() == 4) {
            QFile file(args.at(2));
            if (!file.open(QIODevice::ReadOnly))
                return 3;
            Lib7z::extractArchive(&file, args.at(3));
            return 0;
        }
        if (args.at(1) == "--create" && args.size() >= 4) {
            Lib7z::createArchive(args.at(2), args.mid(3), Lib7z::TmpFile::No, Lib7z::Compression::Normal);
            return 0;
        }
    } catch (const Lib7z::SevenZipException &e) {
        QTextStream(stderr) << "Lib7z failed: " << e.message() << Qt::endl;
        return 1;
    }
    return 2;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0)
        return measureMode(argc, argv);
    QCoreApplication app(argc, argv);
    s_self = app.applicationFilePath();
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1).startsWith("--"))
        return childMode(args);

    const QString base = QFileInfo(BenchPairs::argument(argc, argv, 1, QStringLiteral(ORVAN_BENCH_DATA_DIR))).absoluteFilePath();
    const int pairs = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 5;
    QStringList rows = args.mid(3);
    if (rows.isEmpty())
        rows = QStringList{ "mixed", "mixed-blocks", "large", "small", "create" };
    const QString sevenZip = QStandardPaths::findExecutable("7zz");
    if (sevenZip.isEmpty()) {
        out << "7zz not found: nothing to compare with" << Qt::endl;
        return 1;
    }
    const QString self = app.applicationFilePath();
    QDir().mkpath(base);
    const QString data = base + "/data";
    auto ensureData = [&](const QString &name, void (*make)(const QString &)) {
        if (QFileInfo::exists(data + "/" + name + ".done"))
            return;
        out << "making the " << name << " data..." << Qt::endl;
        make(data);
        writeFile(data + "/" + name + ".done", QByteArray());
    };

    struct Row { QString name; QString archive; QStringList switches; QStringList sources; };
    const QVector<Row> table = {
        { "mixed", "mixed.7z", {}, { "text", "bin" } },
        { "mixed-blocks", "mixed-blocks.7z", { "-ms=32m" }, { "text", "bin" } },
        { "large", "large.7z", {}, { "large" } },
        { "small", "small.7z", {}, { "small" } },
    };
    const QString target = base + "/out";
    for (const QString &rowName : qAsConst(rows)) {
        if (rowName == "create") {
            ensureData("mixed", makeMixed);
            qint64 libSize = 0, sevenSize = 0;
            bool first = true;
            const auto lib = [&] {
                QDir(target).removeRecursively();
                QDir().mkpath(target);
                return sample(measure(self, { "--create", target + "/lib7z.7z", "text", "bin" }, data));
            };
            const auto seven = [&] {
                const Measured b = measure(sevenZip, { "a", "-bd", "-bso0", "-mx5", target + "/7zz.7z",
                                                       "text", "bin" }, data);
                if (b.ok && first && !measure(sevenZip, { "t", "-bd", target + "/lib7z.7z" }, target).ok) {
                    out << "create: 7zz t refuses the archive Lib7z made" << Qt::endl;
                    return BenchPairs::Sample(-1);
                }
                first = false;
                libSize = QFileInfo(target + "/lib7z.7z").size();
                sevenSize = QFileInfo(target + "/7zz.7z").size();
                return sample(b);
            };
            BenchPairs::runPairs(QStringLiteral("create"), pairs,
                                 { { QStringLiteral("Lib7z"), lib }, { QStringLiteral("7zz a -mx5"), seven } },
                                 BenchPairs::Ratio::OursOverPeer);
            out << QString("  size ratio (Lib7z / 7zz) %1").arg(double(libSize) / double(sevenSize), 0, 'f', 3)
                << Qt::endl;
            continue;
        }
        const auto row = std::find_if(table.begin(), table.end(),
                                      [&](const Row &r) { return r.name == rowName; });
        if (row == table.end()) {
            out << "unknown row " << rowName << Qt::endl;
            return 1;
        }
        if (row->name.startsWith("mixed"))
            ensureData("mixed", makeMixed);
        else if (row->name == "large")
            ensureData("large", makeLarge);
        else
            ensureData("small", makeSmall);
        const QString archive = base + "/" + row->archive;
        if (!pack7zz(sevenZip, archive, row->switches, row->sources, data)) {
            out << "7zz a failed" << Qt::endl;
            return 1;
        }
        bool first = true;
        const auto lib = [&] {
            QDir(target).removeRecursively();
            return sample(measure(self, { "--extract", archive, target + "/lib7z" }, base));
        };
        const auto seven = [&] {
            const Measured b = measure(sevenZip, { "x", "-y", "-bd", "-bso0", "-o" + target + "/7zz", archive }, base);
            if (b.ok && first && !sameTrees(target + "/lib7z", target + "/7zz")) {
                out << row->name << ": Lib7z and 7zz extracted different trees" << Qt::endl;
                return BenchPairs::Sample(-1);
            }
            first = false;
            return sample(b);
        };
        BenchPairs::runPairs(QString("%1 (%2 MB)").arg(row->name).arg(QFileInfo(archive).size() / (1024 * 1024)),
                             pairs, { { QStringLiteral("Lib7z"), lib }, { QStringLiteral("7zz x"), seven } },
                             BenchPairs::Ratio::OursOverPeer);
    }
    QDir(target).removeRecursively();
    return 0;
}
