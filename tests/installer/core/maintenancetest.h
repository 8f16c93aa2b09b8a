/*
 * Makes the two ends of an installation for tests: an installer core with its configuration, and
 * the uninstaller core that takes over its recorded operations. It also writes program files that
 * carry a payload in the stored binary format. A test usually runs the core from core() first and
 * hands it to uninstallerFor() afterwards, since the operations are read from the installer at
 * that moment.
 */
#ifndef MAINTENANCETEST_H
#define MAINTENANCETEST_H

#include "common/orvantest.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "binarycontent/binarycontent.h"
#include "foundation/fileio.h"
#include "foundation/settings.h"
#include "operations/updateoperation.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace MaintenanceTest {

// The configuration of a test installer; extra elements go into its root.
inline Korvex::Settings settings(const QString &folder, const QString &extraXml = QString())
{
    const QString path = folder + QLatin1String("/config.xml");
    OrvanTest::writeFile(path, (QLatin1String("<?xml version=\"1.0\"?><Installer><Name>Orvan</Name>"
                                              "<Version>1.0.0</Version>")
                                + extraXml + QLatin1String("</Installer>")).toUtf8());
    return Korvex::Settings::readConfigFile(path, QString());
}

// A core in the given mode whose target is folder (created).
inline std::unique_ptr<Korvex::PackageManagerCore> core(qint64 marker, const QString &folder,
                                                        const QString &extraXml = QString())
{
    // This comes first because the configuration is written beside the target, not in it: for
    // "/x/target" the file is "/x/config.xml", and mkpath() creates "/x" as well.
    QDir().mkpath(folder);
    auto result = std::make_unique<Korvex::PackageManagerCore>(marker);
    result->setSettings(settings(QFileInfo(folder).absolutePath(), extraXml));
    result->setValue(QLatin1String("TargetDir"), folder);
    return result;
}

// The literal is split after the escape because "E" is a hex digit and would otherwise be read as
// part of it.
inline const QByteArray programBytes = QByteArray("\x7f" "ELF fixture program ") + QByteArray(3000, 'p');
inline const QList<QByteArray> resources = { QByteArray("first resource"), QByteArray(5000, 'r') };

// Appends a payload in the stored format: the resources, an operations
// block, an empty collections block and the trailer.
inline void appendPayload(QFile *file, const QList<QByteArray> &metaResources,
                   const QList<QPair<QString, QString>> &operations, qint64 marker, quint64 cookie)
{
    // All stored positions count from here, not from the start of the file, so the payload can
    // follow a program of any length. With the resources above, the ranges are 0 to 14 and 14 to
    // 5014, and the operations block starts at 5014.
    const qint64 start = file->pos();
    QVector<Range> ranges;
    for (const QByteArray &resource : metaResources) {
        ranges.append(Range::fromStartAndLength(file->pos() - start, resource.size()));
        Korvex::writeExactly(file, resource.constData(), resource.size());
    }
    const qint64 operationsStart = file->pos() - start;
    // The count stands both before and after the operations, and the range covers both. Without
    // operations the block is therefore two zeros, 16 bytes.
    Korvex::writeInt64(file, operations.size());
    for (const auto &operation : operations) {
        Korvex::writeString(file, operation.first);
        Korvex::writeString(file, operation.second);
    }
    Korvex::writeInt64(file, operations.size());
    const Range operationsRange = Range::fromStartAndEnd(operationsStart, file->pos() - start);
    Korvex::writeInt64(file, 0);
    // The range is taken before its 16 bytes are written, since pos() moves with each write. It
    // covers the two zeros that follow, not the one before.
    const Range collections = Range::fromStartAndLength(file->pos() - start, 16);
    Korvex::writeInt64(file, 0);
    Korvex::writeInt64(file, 0);
    Korvex::writeRange(file, collections);
    for (const Range &range : qAsConst(ranges))
        Korvex::writeRange(file, range);
    Korvex::writeRange(file, operationsRange);
    // Counts the resource ranges only; the ranges of the collections and the operations are not
    // included.
    Korvex::writeInt64(file, ranges.size());
    // The length of the whole payload: what is written so far plus 24 bytes for this number, the
    // marker and the cookie, 8 each. It lets a reader that starts at the end of the file find the
    // payload's start.
    Korvex::writeInt64(file, file->pos() - start + 24);
    Korvex::writeInt64(file, marker);
    Korvex::writeInt64(file, qint64(cookie));
}

// QVERIFY returns from this function only. If the file cannot be opened the test is marked as
// failed, but the caller goes on.
inline void writeProgram(const QString &path, bool withPayload,
                  const QList<QPair<QString, QString>> &operations = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(programBytes);
    if (withPayload) {
        appendPayload(&file, resources, operations, BinaryContent::InstallerMarker,
                      BinaryContent::ExecutableCookie);
    }
}

// The maintenance tool an installation leaves: an uninstaller core over the
// operations the installer core recorded, the stored target put back as the
// tool does with its own folder, and the tool itself inside the target, so
// that its self-removal never reaches the build folder.
inline std::unique_ptr<Korvex::PackageManagerCore> uninstallerFor(Korvex::PackageManagerCore *installer,
                                                                  const QString &target)
{
    // Earlier operations come before those of this session, which keeps the records in the order
    // they were performed. In each, "@RELOCATABLE_PATH@/file" becomes the target folder followed
    // by "/file".
    QList<Korvex::OperationRecord> records;
    Korvex::PackageManagerCorePrivate *d = Korvex::PackageManagerCorePrivate::get(installer);
    for (Lumet::UpdateOperation *operation :
            d->performedOperationsOld() + d->performedOperationsCurrentSession()) {
        records.append({ operation->name(), operation->toXml().toString().replace(
            QStringLiteral("@RELOCATABLE_PATH@"), target) });
    }
    auto uninstaller = std::make_unique<Korvex::PackageManagerCore>(
        Korvex::PackageManagerCore::UninstallerMarker, records);
    const QString tool = target + QLatin1String("/maintenancetool.exe");
    uninstaller->setInstallerFiles(tool, { tool + QLatin1String(".dat"), BinaryContent::ExecutableCookie });
    uninstaller->setSettings(installer->settings());
    uninstaller->setValue(QStringLiteral("TargetDir"), target);
    uninstaller->setValue(QStringLiteral("RemoveTargetDir"), installer->value(QStringLiteral("RemoveTargetDir")));
    Korvex::PackageManagerCorePrivate::get(uninstaller.get())->readMaintenanceConfigFiles(target);
    return uninstaller;
}

inline Korvex::PackageManagerCorePrivate *priv(const std::unique_ptr<Korvex::PackageManagerCore> &c)
{
    return Korvex::PackageManagerCorePrivate::get(c.get());
}

} // namespace MaintenanceTest

#endif // MAINTENANCETEST_H
