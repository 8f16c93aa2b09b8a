#ifndef INSTALLERBENCHDATA_H
#define INSTALLERBENCHDATA_H

// The archives both installer benchmarks install: three components of
// about 200 MB together (text, data that does not compress, and a mix),
// each packed by 7zz in blocks of 16 MB so that several blocks can be
// decoded at once. They are made once and kept in the data folder.

#include "installer/core/maintenancetest.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/messageboxhandler.h"
#include "operations/init.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "registry/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPair>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace InstallerBench {

struct Archive
{
    QString name;
    int count;
    int size;
    bool text;
};

inline const std::vector<Archive> &archives()
{
    static const std::vector<Archive> list = { { "text", 1400, 64 * 1024, true },
                                               { "blobs", 300, 200 * 1024, false },
                                               { "mixed", 600, 96 * 1024, true } };
    return list;
}

inline QString archivePath(const QString &base, const Archive &archive)
{
    return base + QLatin1Char('/') + archive.name + QLatin1String(".7z");
}

// Runs the program to its end in dir; true when it exited with 0.
inline bool exec(const QString &program, const QStringList &arguments, const QString &dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(-1);
    process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// count files of about size bytes each, text or random bytes.
inline bool makeFiles(const QString &folder, int count, int size, bool text, quint32 seed)
{
    QRandomGenerator gen(seed);
    static const char *const words[] = { "component ", "archive ", "launcher ", "shader\n",
                                         "<item id=\"", "\"/>\n", "return ", "texture " };
    for (int i = 0; i < count; ++i) {
        QByteArray bytes;
        const int length = size / 2 + int(gen.bounded(size));
        if (text) {
            while (bytes.size() < length)
                bytes += words[gen.bounded(8)];
        } else {
            bytes.resize(length & ~3);
            gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        }
        const QString path = QString::fromLatin1("%1/%2/f%3").arg(folder).arg(i % 16).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

// Files and bytes below folder.
inline QPair<int, qint64> treeSize(const QString &folder)
{
    QPair<int, qint64> total{ 0, 0 };
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++total.first;
        total.second += it.fileInfo().size();
    }
    return total;
}

// Makes the archives that are missing in base with 7zz; false on failure.
inline bool ensureArchives(const QString &base, const QString &sevenZip, QTextStream &out)
{
    QDir().mkpath(base);
    quint32 seed = 20261226;
    for (const Archive &archive : archives()) {
        const QString file = archivePath(base, archive);
        seed += archive.name == QLatin1String("mixed") ? 2 : 1;
        if (QFile::exists(file))
            continue;
        const QString data = base + QLatin1String("/data-") + archive.name;
        QDir(data).removeRecursively();
        bool made = makeFiles(data + QLatin1String("/a"), archive.count, archive.size, archive.text,
                              seed - (archive.name == QLatin1String("mixed") ? 1 : 0));
        if (made && archive.name == QLatin1String("mixed"))
            made = makeFiles(data + QLatin1String("/b"), 150, 160 * 1024, false, seed);
        out << "packing " << archive.name << " with 7zz..." << Qt::endl;
        if (!made || !exec(sevenZip, { "a", "-bd", "-bso0", "-ms=16m", file + ".part", "." }, data)
            || !QFile::rename(file + ".part", file)) {
            out << "7zz a failed" << Qt::endl;
            return false;
        }
        QDir(data).removeRecursively();
    }
    return true;
}

// Once before the first installRun(): the framework's set-up, and the
// answer a failed run would wait for.
inline void prepareInstallRuns()
{
    Korvex::init();
    Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"),
                                                              QMessageBox::Ok);
}

// PackageManagerCore::runInstaller of one component per archive, each one
// "Extract" into its own folder of a fresh target; seconds, -1 on failure.
inline double installRun(const QString &base, const QString &target)
{
    QDir(target).removeRecursively();
    Korvex::PackageManagerCore core;
    core.setValue(QStringLiteral("TargetDir"), target);
    // The maintenance tool is written from a small program with a
    // payload, as the tests do; its size does not matter here.
    const QString installer = base + QLatin1String("/setup");
    MaintenanceTest::writeProgram(installer, true);
    core.setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
    for (const Archive &archive : archives()) {
        // The core owns its components.
        auto *component = new Korvex::Component(&core);
        component->setValue(QStringLiteral("Name"), archive.name);
        component->setInstallAction(Korvex::Component::Install);
        component->setCheckState(Qt::Checked);
        Lumet::UpdateOperation *extract =
            Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Extract"), &core);
        extract->setArguments({ archivePath(base, archive), target + QLatin1Char('/') + archive.name });
        extract->setValue(QStringLiteral("component"), archive.name);
        component->appendOperation(extract);
        core.appendRootComponent(component);
    }
    QElapsedTimer timer;
    timer.start();
    const bool ok = core.runInstaller();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return ok ? seconds : -1;
}

// Each install adds an uninstall entry; a bench that used the user's
// registry would leave one per run and make every later install parse and
// rewrite a larger hive.
// The bench's own registry: emptied and seeded once, and kept as seeded in
// pristine, which restore() puts back; false when it cannot be made.
class BenchRegistry
{
public:
    explicit BenchRegistry(const QString &folder)
        : m_root(folder + QLatin1String("/registry"))
        , m_pristine(folder + QLatin1String("/registry-seeded"))
    {
    }

    bool make()
    {
        QDir(m_root).removeRecursively();
        QDir(m_pristine).removeRecursively();
        qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(m_root));
        // A first read writes each hive's seed.
        Platform::Registry::value(QStringLiteral("HKEY_CURRENT_USER\\Software"), QStringLiteral("-"));
        Platform::Registry::value(QStringLiteral("HKEY_LOCAL_MACHINE\\Software"), QStringLiteral("-"));
        return QDir().mkpath(m_pristine) && copyFiles(m_root, m_pristine);
    }

    bool restore() const { return copyFiles(m_pristine, m_root); }

private:
    static bool copyFiles(const QString &from, const QString &to)
    {
        const QStringList names = QDir(from).entryList(QDir::Files);
        if (names.isEmpty())
            return false;
        for (const QString &name : names) {
            const QString target = to + QLatin1Char('/') + name;
            if ((QFile::exists(target) && !QFile::remove(target))
                || !QFile::copy(from + QLatin1Char('/') + name, target)) {
                return false;
            }
        }
        return true;
    }

    QString m_root;
    QString m_pristine;
};

} // namespace InstallerBench

#endif // INSTALLERBENCHDATA_H
