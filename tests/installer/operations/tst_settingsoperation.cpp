/*
 * Drives the Settings operation on INI files in a temporary folder that is replaced before each
 * test function and data row. make() builds an operation from "name=value" arguments, install()
 * performs it, and read() looks at the result through a QSettings object of its own. The tests
 * then undo the operation, on the same object or on one restored from XML, and compare what is
 * left in the file. The last test performs the operation in a child process under another user,
 * because file permissions do not stop root.
 */
#include "common/orvantest.h"

#include "operations/settingsoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Korvex::SettingsOperation;
using Lumet::UpdateOperation;

namespace {

// backup() has to come before performOperation(), the order in which an operation is executed. It
// returns nothing, so success or failure is judged by the result of performOperation() alone.
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

// A key that is absent gives an invalid QVariant, which the tests use to tell a removed key from
// one with an empty value.
QVariant read(const QString &file, const QString &key)
{
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(key);
}

} // namespace

class tst_SettingsOperation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before each test function and again before each data
    // row, so no row sees the files of another.
    void init();

    void setCreatesFolderAndUndoRemovesIt();
    void arrayValues();
    // Qt Test pairs a "_data" slot with the test of the same name and runs the test once for each
    // row, so the two names must be changed together.
    void removalsAreNotUndone_data();
    void removalsAreNotUndone();
    void undoOfAddWhenKeyIsGone();
    void argumentErrors_data();
    void argumentErrors();
    void folderCannotBeMade();
    void unwritableFileFails();

private:
    // Owns the current folder. QTemporaryDir deletes its folder with all contents when it is
    // destroyed, so paths from path() are good only within one test run.
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // The caller owns the returned operation; the tests put it into a QScopedPointer at once.
    SettingsOperation *make(const QString &method, const QString &key, const QString &value = QString(),
        const QString &file = QString());
};

void tst_SettingsOperation::init()
{
    // Resetting the pointer destroys the previous folder object, and with it the files the last
    // test left behind.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

SettingsOperation *tst_SettingsOperation::make(const QString &method, const QString &key,
    const QString &value, const QString &file)
{
    auto *op = new SettingsOperation;
    QStringList args { QLatin1String("path=") + (file.isEmpty() ? path(QLatin1String("app.ini")) : file),
        QLatin1String("method=") + method, QLatin1String("key=") + key };
    // A null value leaves the argument out altogether, which "remove" relies on. An empty but
    // non-null value would still be passed, as "value=".
    if (!value.isNull())
        args << QLatin1String("value=") + value;
    op->setArguments(args);
    return op;
}

void tst_SettingsOperation::setCreatesFolderAndUndoRemovesIt()
{
    const QString file = path(QLatin1String("App/Conf/app.ini"));
    QScopedPointer<SettingsOperation> op(make(QStringLiteral("set"), QStringLiteral("General/Language"),
        QStringLiteral("en"), file));
    QVERIFY2(install(*op), qPrintable(op->errorString()));
    QCOMPARE(read(file, QStringLiteral("General/Language")).toString(), QStringLiteral("en"));
    // Both App and App/Conf are missing beforehand. The operation records the topmost folder it
    // had to make, App, so that undo can take away the whole chain and not just Conf.
    QCOMPARE(op->value(QLatin1String("createddir")).toString(), path(QLatin1String("App")));

    // Undo after storage: the file empties, file and made folder go.
    SettingsOperation restored;
    // The restored object has never performed anything, so whatever undo needs, the created folder
    // included, must have travelled through the XML.
    QVERIFY(restored.fromXml(op->toXml()));
    QVERIFY(restored.undoOperation());
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFileInfo::exists(path(QLatin1String("App"))));
}

// Follows one key through its life: "a", then "a, b", back to "a" by undo, empty after the
// removal, and gone after the first undo.
void tst_SettingsOperation::arrayValues()
{
    const QString file = path(QLatin1String("app.ini"));
    // This unrelated key keeps the file from becoming empty. Without it the last undo would delete
    // the file, as the test above shows, and the closing checks would have nothing to read.
    QScopedPointer<SettingsOperation> other(make(QStringLiteral("set"), QStringLiteral("keep"), QStringLiteral("1")));
    QVERIFY(install(*other));

    QScopedPointer<SettingsOperation> first(make(QStringLiteral("add_array_value"), QStringLiteral("G/list"), QStringLiteral("a")));
    QVERIFY(install(*first));
    // A list of one entry reads back from the INI file as a plain string, so the comparison is
    // with a string and not with a list.
    QCOMPARE(read(file, QStringLiteral("G/list")), QVariant(QStringLiteral("a")));
    QScopedPointer<SettingsOperation> second(make(QStringLiteral("add_array_value"), QStringLiteral("G/list"), QStringLiteral("b")));
    QVERIFY(install(*second));
    QCOMPARE(read(file, QStringLiteral("G/list")).toStringList(), QStringList({ QStringLiteral("a"), QStringLiteral("b") }));

    // Undo takes out just the value this operation added; "a", which came from the first
    // operation, has to stay.
    QVERIFY(second->undoOperation());
    QCOMPARE(read(file, QStringLiteral("G/list")).toStringList(), QStringList { QStringLiteral("a") });

    QScopedPointer<SettingsOperation> remove(make(QStringLiteral("remove_array_value"), QStringLiteral("G/list"), QStringLiteral("a")));
    QVERIFY(install(*remove));
    QCOMPARE(read(file, QStringLiteral("G/list")).toStringList(), QStringList());
    // Removing from a key that is not there removes the key.
    QScopedPointer<SettingsOperation> absent(make(QStringLiteral("remove_array_value"), QStringLiteral("G/none"), QStringLiteral("a")));
    QVERIFY(install(*absent));
    QVERIFY(!read(file, QStringLiteral("G/none")).isValid());

    // The "a" that this operation added has already been removed. Undo must still succeed, and it
    // drops the key now that no entries are left.
    QVERIFY(first->undoOperation());
    QVERIFY(!read(file, QStringLiteral("G/list")).isValid());
    QCOMPARE(read(file, QStringLiteral("keep")).toString(), QStringLiteral("1"));
    QVERIFY(QFile::exists(file));
}

void tst_SettingsOperation::removalsAreNotUndone_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("value");
    // The null value makes make() leave out "value=", since "remove" works on the whole key.
    QTest::newRow("remove") << QStringLiteral("remove") << QString();
    QTest::newRow("remove_array_value") << QStringLiteral("remove_array_value") << QStringLiteral("b");
}

void tst_SettingsOperation::removalsAreNotUndone()
{
    QFETCH(QString, method);
    QFETCH(QString, value);
    const QString file = path(QLatin1String("app.ini"));
    {
        // The inner scope matters: the QSettings destructor writes the list to disk, so the
        // operation finds it in the file.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("G/list"), QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    }
    QScopedPointer<SettingsOperation> op(make(method, QStringLiteral("G/list"), value));
    QVERIFY2(install(*op), qPrintable(op->errorString()));
    // The raw bytes are compared rather than the values, so even a rewrite that keeps the meaning
    // but changes the text would be noticed.
    const QByteArray after = [&file] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    QVERIFY(op->undoOperation());
    const QByteArray undone = [&file] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    QCOMPARE(undone, after);
}

void tst_SettingsOperation::undoOfAddWhenKeyIsGone()
{
    const QString file = path(QLatin1String("app.ini"));
    QScopedPointer<SettingsOperation> keep(make(QStringLiteral("set"), QStringLiteral("keep"), QStringLiteral("1")));
    QVERIFY(install(*keep));
    QScopedPointer<SettingsOperation> add(make(QStringLiteral("add_array_value"), QStringLiteral("list"), QStringLiteral("a")));
    QVERIFY(install(*add));
    {
        // Stands for somebody deleting the key between installation and removal. Undo has to
        // accept that, and must not bring the key back as an empty list.
        QSettings settings(file, QSettings::IniFormat);
        settings.remove(QStringLiteral("list"));
    }
    QVERIFY(add->undoOperation());
    QVERIFY(!read(file, QStringLiteral("list")).isValid());
}

void tst_SettingsOperation::argumentErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Without a method it is unknown whether a value is needed, so "value" is reported as missing
    // too.
    QTest::newRow("nothing") << QStringList()
        << QStringLiteral("Missing argument(s) \"path; method; key; value\" calling Settings with arguments \"\".");
    QTest::newRow("remove needs no value")
        << QStringList { QStringLiteral("method=remove"), QStringLiteral("key=k") }
        << QStringLiteral("Missing argument(s) \"path\" calling Settings with arguments \"method=remove; key=k\".");
    QTest::newRow("remove_array_value needs a value")
        << QStringList { QStringLiteral("path=/x.ini"), QStringLiteral("method=remove_array_value"), QStringLiteral("key=k") }
        << QStringLiteral("Missing argument(s) \"value\" calling Settings with arguments "
               "\"path=/x.ini; method=remove_array_value; key=k\".");
    // All four arguments are present, so the check for missing ones passes and the method name
    // itself is refused: "Set" is not "set".
    QTest::newRow("method in other case")
        << QStringList { QStringLiteral("path=/x.ini"), QStringLiteral("method=Set"), QStringLiteral("key=k"), QStringLiteral("value=v") }
        << QStringLiteral("Current method argument calling \"Settings\" with arguments "
               "\"path=/x.ini; method=Set; key=k; value=v\" is not supported. Please use set, remove, "
               "add_array_value or remove_array_value.");
}

void tst_SettingsOperation::argumentErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    SettingsOperation op;
    op.setArguments(arguments);
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), message);
    // Undo checks the arguments as well and fails, instead of working on a path or key it does not
    // have.
    QVERIFY(!op.undoOperation());
    QVERIFY(!QFile::exists(QStringLiteral("/x.ini")));
}

void tst_SettingsOperation::folderCannotBeMade()
{
    // A plain file where a folder is needed makes the creation fail for root as well, which a
    // folder without write permission would not.
    QFile blocker(path(QLatin1String("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QScopedPointer<SettingsOperation> op(make(QStringLiteral("set"), QStringLiteral("k"), QStringLiteral("v"),
        path(QLatin1String("blocker/sub/app.ini"))));
    QVERIFY(!install(*op));
    QCOMPARE(op->error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(op->errorString().startsWith(QLatin1String("Cannot create directory")), qPrintable(op->errorString()));
}

void tst_SettingsOperation::unwritableFileFails()
{
    ORVAN_SKIP_WITHOUT_OTHER_USER();
    OrvanTest::OtherUserFolder others;
    const QString program =
        others.add(OrvanTest::binaryPath(QLatin1String("tests/installer/operations/settingsfixture")));
    QVERIFY(!program.isEmpty());

    // A file of root's in a folder of root's: "nobody" reaches it but can
    // write neither it nor a file beside it.
    const QString file = path(QLatin1String("app.ini"));
    OrvanTest::writeFile(file, "[Display]\nLanguage=de\n");
    // QTemporaryDir makes its folder accessible to the owner only, so another user could not get
    // to the file. The loop climbs from there to just below the root, for example /tmp/x and then
    // /tmp, and adds read and search permission where others lack the latter. Existing permission
    // bits are kept.
    for (QString dir = m_dir->path(); dir != QLatin1String("/"); dir = QFileInfo(dir).absolutePath()) {
        const QFileDevice::Permissions perms = QFileInfo(dir).permissions();
        if (!(perms & QFileDevice::ExeOther))
            QVERIFY(QFile::setPermissions(dir, perms | QFileDevice::ReadOther | QFileDevice::ExeOther));
    }

    QProcess fixture;
    OrvanTest::OtherUserFolder::start(fixture, program, {
        QLatin1String("path=") + file, QStringLiteral("method=set"), QStringLiteral("key=Display/Language"),
        QStringLiteral("value=en") });
    QVERIFY(fixture.waitForFinished(30000));
    // The fixture exits with 0 even though the operation fails; the failure is told by its output:
    // result, error code and error text, one per line.
    QCOMPARE(fixture.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(fixture.readAllStandardOutput()).split(QLatin1Char('\n'));
    // value() gives an empty string for a line that is not there, so short output fails the
    // comparison instead of stopping the test program.
    QCOMPARE(lines.value(0), QStringLiteral("false"));
    QCOMPARE(lines.value(1).toInt(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(lines.value(2), QStringLiteral("Cannot write settings file \"%1\": access denied").arg(file));
    QCOMPARE(read(file, QStringLiteral("Display/Language")).toString(), QStringLiteral("de"));
}

ORVAN_TEST_MAIN(tst_SettingsOperation)
#include "tst_settingsoperation.moc"
