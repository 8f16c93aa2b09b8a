/*
 * Checks that the operation turns its "licenses" map, file name to text, into files in a Licenses
 * folder under the target directory, and that undo removes that folder again. init() runs before
 * each test run and supplies the temporary directory and the core whose TargetDir points into it.
 * The tests drive the operation through install() and then compare files, arguments and error
 * texts. They also cover operations without licenses, without a core, and with file names that
 * would resolve outside the folder.
 */
#include "common/orvantest.h"

#include "operations/licenseoperation.h"
#include "core/packagemanagercore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

using Korvex::LicenseOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;


// Runs backup() before performOperation(), the order the tests here rely on. The result is that of
// performOperation() alone.
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

} // namespace

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writeAndUndo();
    void errors();
    void namesLeavingTheFolder_data();
    void namesLeavingTheFolder();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<Korvex::PackageManagerCore> m_core;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_LicenseOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // TargetDir is set but not created, so writeAndUndo() also shows that the operation makes the
    // missing folders itself.
    m_core.reset(new Korvex::PackageManagerCore);
    m_core->setValue(QStringLiteral("TargetDir"), path(QLatin1String("target")));
}

void tst_LicenseOperation::writeAndUndo()
{
    LicenseOperation op(m_core.data());
    op.setValue(QStringLiteral("licenses"), QVariantMap({ { QStringLiteral("a.txt"), QStringLiteral("Licence A\nline 2") },
        { QStringLiteral("b.txt"), QStringLiteral("Licence B") } }));
    QVERIFY2(install(op), qPrintable(op.errorString()));
    const QString folder = path(QLatin1String("target/Licenses"));
    // No arguments were set by the test: the installing run recorded the folder it wrote to, and
    // undo later depends on that argument.
    QCOMPARE(op.arguments(), QStringList(folder));
    QCOMPARE(readFile(folder + QLatin1String("/a.txt")), QByteArray("Licence A\nline 2"));
    QCOMPARE(readFile(folder + QLatin1String("/b.txt")), QByteArray("Licence B"));

    // The stored folder moves with the installation: read back, it lies
    // beside the reading program (the maintenance tool in the target).
    LicenseOperation restored(m_core.data());
    QVERIFY(restored.fromXml(op.toXml()));
    QCOMPARE(restored.arguments(), QStringList(QCoreApplication::applicationDirPath() + QLatin1String("/Licenses")));

    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(folder));
    // Undo stops at the Licenses folder. The target directory stays, although it did not exist
    // before the operation ran.
    QVERIFY(QFileInfo(path(QLatin1String("target"))).isDir());
}

void tst_LicenseOperation::errors()
{
    // With no "licenses" value both directions fail, each with its own text.
    LicenseOperation none(m_core.data());
    QVERIFY(!install(none));
    QCOMPARE(none.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(none.errorString(), QStringLiteral("No license files found to copy."));
    QVERIFY(!none.undoOperation());
    QCOMPARE(none.errorString(), QStringLiteral("No license files found to delete."));

    // The licenses are set here so that the absent core is the only reason left for the failure.
    LicenseOperation noCore;
    noCore.setValue(QStringLiteral("licenses"), QVariantMap({ { QStringLiteral("a.txt"), QStringLiteral("A") } }));
    QVERIFY(!install(noCore));
    QCOMPARE(noCore.errorString(), QStringLiteral("Needed installer object in License operation is empty."));

    // A file of that name cannot be written where a folder stands.
    QDir().mkpath(path(QLatin1String("target/Licenses/a.txt")));
    LicenseOperation blocked(m_core.data());
    blocked.setValue(QStringLiteral("licenses"), QVariantMap({ { QStringLiteral("a.txt"), QStringLiteral("A") } }));
    QVERIFY(!install(blocked));
    QCOMPARE(blocked.errorString(), QStringLiteral("Can not write license file \"%1\".")
        .arg(path(QLatin1String("target/Licenses/a.txt"))));

    // Without the folder argument undo has nothing to remove.
    LicenseOperation unperformed(m_core.data());
    unperformed.setValue(QStringLiteral("licenses"), QVariantMap({ { QStringLiteral("a.txt"), QStringLiteral("A") } }));
    QVERIFY(unperformed.undoOperation());
}

// Names are resolved against target/Licenses. "../outside.txt" gives target/outside.txt, and
// "x/../../outside.txt" first cancels x and then climbs to the same file.
void tst_LicenseOperation::namesLeavingTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../outside.txt");
    QTest::newRow("absolute") << path(QLatin1String("outside.txt"));
    QTest::newRow("deeper") << QStringLiteral("x/../../outside.txt");
    QTest::newRow("empty") << QString("");
}

void tst_LicenseOperation::namesLeavingTheFolder()
{
    QFETCH(QString, name);
    const QString outside = path(QLatin1String("target/outside.txt"));
    // QFile does not create directories, so the target must exist before the file is put there.
    QDir().mkpath(path(QLatin1String("target")));
    {
        // The block closes the file, and so flushes its text, before the operation runs.
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("someone else's");
    }
    LicenseOperation op(m_core.data());
    op.setValue(QStringLiteral("licenses"), QVariantMap({ { name, QStringLiteral("X") } }));
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(op.errorString().startsWith(QLatin1String("Invalid license file name")), qPrintable(op.errorString()));
    // Undo after the refused install reports success, yet must leave the file beside the folder
    // with its old content.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(outside), QByteArray("someone else's"));
    QCOMPARE(readFile(path(QLatin1String("outside.txt"))), QByteArray("<missing>"));
}

ORVAN_TEST_MAIN(tst_LicenseOperation)
#include "tst_licenseoperation.moc"
