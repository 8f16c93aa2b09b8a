// The installer run against 7zz on the same archives.
//
//   bench_installerrun [data-folder] [runs]
//
// Three components, each one "Extract" of its own 7z archive (text, data
// that does not compress, and a mix; about 200 MB together, packed by 7zz in
// blocks of 16 MB), are installed by PackageManagerCore::runInstaller into a
// fresh target, and the same archives are unpacked with "7zz x". The
// archives are made once and kept in the data folder.

#include "installer/core/maintenancetest.h"
#include "installerbenchdata.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/messageboxhandler.h"
#include "operations/init.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <memory>
#include <vector>

static QTextStream out(stdout);

using InstallerBench::treeSize;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    Korvex::init();
    const QString base = QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                            : QStringLiteral(ORVAN_BENCH_DATA_DIR)).absoluteFilePath()
        + QLatin1String("/installerrun");
    const int runs = argc > 2 ? qMax(1, atoi(argv[2])) : 3;
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty()) {
        out << "7zz not found: nothing to compare with" << Qt::endl;
        return 1;
    }

    using InstallerBench::Archive;
    using InstallerBench::exec;
    const std::vector<Archive> &archives = InstallerBench::archives();
    if (!InstallerBench::ensureArchives(base, sevenZip, out))
        return 1;
    qint64 total = 0;
    for (const Archive &archive : archives)
        total += QFileInfo(base + QLatin1Char('/') + archive.name + QLatin1String(".7z")).size();
    out << "archives: " << total / (1024 * 1024) << " MB packed" << Qt::endl;

    Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"),
                                                              QMessageBox::Ok);
    double bestRun = 1e30, best7z = 1e30;
    for (int i = 0; i < runs; ++i) {
        const QString target = base + QLatin1String("/target");
        const QString plain = base + QLatin1String("/7zz");
        QDir(target).removeRecursively();
        QDir(plain).removeRecursively();

        double seconds = 0;
        {
            Korvex::PackageManagerCore core;
            core.setValue(QStringLiteral("TargetDir"), target);
            // The maintenance tool is written from a small program with a
            // payload, as the tests do; its size does not matter here.
            const QString installer = base + QLatin1String("/setup");
            MaintenanceTest::writeProgram(installer, true);
            core.setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
            for (const Archive &archive : archives) {
                // The core owns its components.
                auto *component = new Korvex::Component(&core);
                component->setValue(QStringLiteral("Name"), archive.name);
                component->setInstallAction(Korvex::Component::Install);
                component->setCheckState(Qt::Checked);
                Lumet::UpdateOperation *extract = Lumet::UpdateOperationFactory::instance().create(
                    QStringLiteral("Extract"), &core);
                extract->setArguments({ base + QLatin1Char('/') + archive.name + QLatin1String(".7z"),
                                        target + QLatin1Char('/') + archive.name });
                extract->setValue(QStringLiteral("component"), archive.name);
                component->appendOperation(extract);
                core.appendRootComponent(component);
            }
            QElapsedTimer timer;
            timer.start();
            if (!core.runInstaller()) {
                out << "installer run failed" << Qt::endl;
                return 1;
            }
            seconds = timer.nsecsElapsed() / 1e9;
        }

        QElapsedTimer timer;
        timer.start();
        for (const Archive &archive : archives) {
            if (!exec(sevenZip, { "x", "-y", "-bd", "-bso0", "-o" + plain + QLatin1Char('/') + archive.name,
                                  base + QLatin1Char('/') + archive.name + QLatin1String(".7z") }, base)) {
                out << "7zz x failed" << Qt::endl;
                return 1;
            }
        }
        const double seven = timer.nsecsElapsed() / 1e9;
        QPair<int, qint64> installed{ 0, 0 };
        for (const Archive &archive : archives) {
            const QPair<int, qint64> part = treeSize(target + QLatin1Char('/') + archive.name);
            installed.first += part.first;
            installed.second += part.second;
        }
        // The run may leave its own bookkeeping beside the files; it must
        // not miss any.
        const QPair<int, qint64> unpacked = treeSize(plain);
        if (installed.first < unpacked.first || installed.second < unpacked.second) {
            out << "the run and 7zz unpacked different trees: " << installed.first << " files against " << treeSize(plain).first << Qt::endl;
            return 1;
        }
        if (i == 0)
            out << "unpacked: " << installed.first << " files, " << installed.second / (1024 * 1024) << " MB" << Qt::endl;
        out << QString::fromLatin1("run %1: install %2 s, 7zz x %3 s").arg(i + 1)
                   .arg(seconds, 0, 'f', 3).arg(seven, 0, 'f', 3) << Qt::endl;
        bestRun = qMin(bestRun, seconds);
        best7z = qMin(best7z, seven);
        QDir(target).removeRecursively();
        QDir(plain).removeRecursively();
    }
    out << QString::fromLatin1("best: install %1 s, 7zz x %2 s, time(7zz x) / time(install) %3")
               .arg(bestRun, 0, 'f', 3).arg(best7z, 0, 'f', 3).arg(best7z / bestRun, 0, 'f', 2)
        << Qt::endl;
    return 0;
}
