/*
 * Exercises a registry emulation that keeps each hive in a JSON file, through the static Registry
 * calls and through the QSettings-like Settings class. Before each test run init() points
 * ORVAN_REGISTRY_ROOT at a new folder, so no run sees values stored by an earlier one. Many tests
 * write, replace the hive file by a copy to force a fresh parse, and read again, which compares
 * the cached state with the stored one. Threads and the separate registry_writer program put load
 * on the locking and on batches. The settings tests read through Registry what Settings wrote, and
 * end with the fallback to INI files.
 */
#include "common/orvantest.h"
#include "registry/platformsettings.h"
#include "registry/registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include <memory>

using Platform::Registry;
using Platform::RegistryType;
using Platform::Settings;

// Test table columns travel as QVariant, so addColumn and QFETCH need RegistryType as a metatype.
// The macro has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(Platform::RegistryType)

namespace {

// Some tests write to SOFTWARE and check through this constant, which says Software, so they also
// rely on lookups that ignore case.
const QString kUserKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Orvan");

// Asks for the root folder on each call, because init() changes it for each run. The hive must be
// given by its long name, such as HKEY_CURRENT_USER, since it becomes the file name as it stands.
QString hiveFile(const QString &hive)
{
    return Registry::rootFolder() + QLatin1Char('/') + hive + QLatin1String(".json");
}

// Replaces the hive file by a copy of itself (a new inode), so the next access
// reads and parses the file again instead of using what this process cached.
void rereadFromDisk(const QString &hive)
{
    const QString path = hiveFile(hive);
    const QString copy = path + QLatin1String(".copy");
    // QFile::copy() refuses to overwrite, so a copy left by an earlier call has to go first.
    QFile::remove(copy);
    QVERIFY(QFile::copy(path, copy));
    // The POSIX rename replaces an existing target in one step, where QFile::rename() would
    // refuse. A QVERIFY that fails in here marks the test as failed but returns only from this
    // helper, not from the test that called it.
    QVERIFY(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) == 0);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Lets a test place a hive file before the registry has created its root folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file and an empty one give the same result, so the tests that compare the bytes before
// and after first store a value to have a file there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_Registry : public QObject
{
    Q_OBJECT

private:
    // The root as it was before the first test. It is read once in initTestCase(), because init()
    // overwrites the variable with folders below this one.
    QByteArray m_baseRoot;
    // Counts runs, not functions: init() is called again for each data row. In a full run the
    // three rows of rootFolder() get the folders rootFolder1, rootFolder2 and rootFolder3, and the
    // next function goes on with 4.
    int m_run = 0;

private slots:
    void initTestCase() { m_baseRoot = qgetenv("ORVAN_REGISTRY_ROOT"); }

    // Every test starts with a registry of its own.
    void init()
    {
        const QString root = QString::fromLocal8Bit(m_baseRoot) + QLatin1Char('/')
            + QLatin1String(QTest::currentTestFunction()) + QString::number(++m_run);
        // Child processes inherit the variable, so registry_writer works on the same hive files as
        // the test that starts it.
        qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(root));
    }

    void rootFolder_data()
    {
        // The rows fix the order of precedence: the explicit root is used as it stands, then the
        // configuration folder with orvan-registry added, then .config in the home folder.
        // Variables are emptied rather than unset, so an empty value has to count as not given.
        QTest::addColumn<QByteArray>("registryRoot");
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        QTest::newRow("explicit") << QByteArray("/x/reg") << QByteArray("/x/config") << "/x/reg";
        QTest::newRow("xdg") << QByteArray() << QByteArray("/x/config") << "/x/config/orvan-registry";
        QTest::newRow("home") << QByteArray() << QByteArray() << home + "/.config/orvan-registry";
    }
    void rootFolder()
    {
        QFETCH(QByteArray, registryRoot);
        QFETCH(QByteArray, configHome);
        QFETCH(QString, expected);
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("ORVAN_REGISTRY_ROOT", registryRoot);
        qputenv("XDG_CONFIG_HOME", configHome);
        const QString root = Registry::rootFolder();
        // Put back before the comparison, since a failing QCOMPARE returns at once and would leave
        // later tests with the changed folder. The registry root needs no such care, because
        // init() sets it again.
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(root, expected);
    }

    void isRegistryPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("long user") << "HKEY_CURRENT_USER\\Software" << true;
        QTest::newRow("long machine slash") << "HKEY_LOCAL_MACHINE/SOFTWARE" << true;
        QTest::newRow("classes alone") << "HKEY_CLASSES_ROOT" << true;
        QTest::newRow("users") << "HKEY_USERS\\.DEFAULT" << true;
        QTest::newRow("short lower") << "hkcu\\software" << true;
        QTest::newRow("short machine") << "HKLM" << true;
        QTest::newRow("short classes") << "HKCR/.txt" << true;
        QTest::newRow("short users") << "HKU\\x" << true;
        QTest::newRow("mixed case") << "Hkey_Current_User\\x" << true;
        // The root has to fill the whole first part of the path, up to a separator or the end. A
        // plain prefix test would accept HKCUX because it starts with HKCU.
        QTest::newRow("root glued to name") << "HKCUX\\Software" << false;
        QTest::newRow("long glued") << "HKEY_CURRENT_USERS\\x" << false;
        QTest::newRow("ini file") << "/home/user/settings.ini" << false;
        QTest::newRow("relative") << "Software\\Telvar" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading separator") << "\\HKEY_CURRENT_USER\\x" << false;
    }
    void isRegistryPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(Registry::isRegistryPath(path), expected);
    }

    // Each kind comes back with its own Qt type, also after a fresh parse of
    // the hive file.
    void valueTypes_data()
    {
        QTest::addColumn<RegistryType>("type");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("string") << RegistryType::String << QVariant("Telvar Orvan") << QVariant("Telvar Orvan");
        QTest::newRow("string from int") << RegistryType::String << QVariant(5) << QVariant("5");
        QTest::newRow("expand unexpanded") << RegistryType::ExpandString << QVariant("%HOME%\\x")
                                           << QVariant("%HOME%\\x");
        // The empty entry in the middle must survive, so an empty string cannot serve as the end
        // of the list.
        QTest::newRow("multi with empty") << RegistryType::MultiString
                                          << QVariant(QStringList{ "a", "", "c" })
                                          << QVariant(QStringList{ "a", "", "c" });
        QTest::newRow("multi from string") << RegistryType::MultiString << QVariant("one")
                                           << QVariant(QStringList{ "one" });
        QTest::newRow("dword") << RegistryType::DWord << QVariant(42) << QVariant(42);
        QTest::newRow("dword from text") << RegistryType::DWord << QVariant("17") << QVariant(17);
        // A DWORD comes back as a signed int, so the 32 set bits of 0xFFFFFFFF read as -1.
        // Unsigned input up to this value and negative input are both accepted;
        // invalidWrites_data() has the values just outside the range.
        QTest::newRow("dword high bit") << RegistryType::DWord << QVariant(0xFFFFFFFFu) << QVariant(-1);
        QTest::newRow("dword negative") << RegistryType::DWord << QVariant(-5) << QVariant(-5);
        QTest::newRow("dword from bool") << RegistryType::DWord << QVariant(true) << QVariant(1);
        QTest::newRow("qword") << RegistryType::QWord << QVariant(qlonglong(1) << 40)
                               << QVariant(qlonglong(1) << 40);
        QTest::newRow("qword max") << RegistryType::QWord << QVariant(std::numeric_limits<qlonglong>::max())
                                   << QVariant(std::numeric_limits<qlonglong>::max());
        // All 64 bits set is 2^64 - 1 unsigned and -1 signed. The bits are kept and only the
        // reading changes, as with the DWORD above.
        QTest::newRow("qword unsigned") << RegistryType::QWord << QVariant(~qulonglong(0))
                                        << QVariant(qlonglong(-1));
        // The length is passed because the first byte is zero, which would otherwise end the array
        // before it began.
        QTest::newRow("binary") << RegistryType::Binary << QVariant(QByteArray("\0\x01\xff", 3))
                                << QVariant(QByteArray("\0\x01\xff", 3));
        QTest::newRow("binary empty") << RegistryType::Binary << QVariant(QByteArray())
                                      << QVariant(QByteArray());
    }
    void valueTypes()
    {
        QFETCH(RegistryType, type);
        QFETCH(QVariant, input);
        QFETCH(QVariant, expected);

        QVERIFY(Registry::setValue(kUserKey, "Value", input, type));
        // The first pass reads what the write left in this process. The reread at its end makes
        // the second pass parse the JSON, so a type lost in the file shows up there.
        for (int pass = 0; pass < 2; ++pass) {
            // Starts with a type other than the expected one, so the check below fails if value()
            // leaves the variable untouched.
            RegistryType readType = RegistryType::Binary == type ? RegistryType::String
                                                                 : RegistryType::Binary;
            const QVariant read = Registry::value(kUserKey, "Value", QVariant(), &readType);
            // QVariant equality can convert between types, so an int 42 equals a qlonglong 42.
            // Comparing the types first catches a DWORD that comes back as a 64-bit number.
            QCOMPARE(read.userType(), expected.userType());
            QCOMPARE(read, expected);
            QCOMPARE(readType, type);
            rereadFromDisk("HKEY_CURRENT_USER");
        }
    }

    void invalidWrites_data()
    {
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<RegistryType>("type");
        QTest::newRow("dword of text") << kUserKey << QVariant("abc") << RegistryType::DWord;
        // 2^32 is 4294967296, one above the largest unsigned DWORD, and the next row is one below
        // INT_MIN. Both must be refused, not wrapped or clamped: wrapping would store 0 here.
        QTest::newRow("dword too big") << kUserKey << QVariant(qlonglong(1) << 32) << RegistryType::DWord;
        QTest::newRow("dword too small") << kUserKey << QVariant(qlonglong(INT_MIN) - 1)
                                         << RegistryType::DWord;
        // Leading digits are not enough; the whole text has to be a number, so this must not be
        // stored as 12.
        QTest::newRow("qword of text") << kUserKey << QVariant("12x") << RegistryType::QWord;
        QTest::newRow("not a registry path") << "Software\\Telvar" << QVariant("v") << RegistryType::String;
    }
    void invalidWrites()
    {
        QFETCH(QString, keyPath);
        QFETCH(QVariant, input);
        QFETCH(RegistryType, type);
        // A value stored beforehand shows that a refused write neither replaces nor removes what
        // was there.
        QVERIFY(Registry::setValue(kUserKey, "Value", "kept"));
        QVERIFY(!Registry::setValue(keyPath, "Value", input, type));
        QCOMPARE(Registry::value(kUserKey, "Value").toString(), QString("kept"));
    }

    // The installer writes "SOFTWARE\Telvar\Orvan", the launcher reads
    // "Software\Telvar\Orvan": one key, one value, the first spelling kept.
    void caseInsensitiveNames_data()
    {
        QTest::addColumn<QString>("readPath");
        QTest::addColumn<QString>("readName");
        QTest::newRow("same") << "HKEY_CURRENT_USER\\SOFTWARE\\Telvar\\Orvan" << "InstallerJourneyId";
        QTest::newRow("key case") << "HKEY_CURRENT_USER\\Software\\Telvar\\Orvan" << "InstallerJourneyId";
        // Short root, forward slashes, other case and a trailing separator all at once have to
        // reduce to the same key.
        QTest::newRow("short root, slashes") << "hkcu/software/TELVAR/orvan/" << "InstallerJourneyId";
        QTest::newRow("name case") << "HKEY_CURRENT_USER\\Software\\Telvar\\Orvan" << "installerjourneyid";
        QTest::newRow("doubled separators") << "HKEY_CURRENT_USER\\\\Software//Telvar\\Orvan" << "INSTALLERJOURNEYID";
    }
    void caseInsensitiveNames()
    {
        QFETCH(QString, readPath);
        QFETCH(QString, readName);
        QVERIFY(Registry::setValue("HKEY_CURRENT_USER\\SOFTWARE\\Telvar\\Orvan\\", "InstallerJourneyId", "id-1"));
        QCOMPARE(Registry::value(readPath, readName).toString(), QString("id-1"));
        QVERIFY(Registry::contains(readPath, readName));

        // Writing under another spelling replaces the value, not adds one.
        QVERIFY(Registry::setValue(readPath, readName, "id-2"));
        // The list is compared with regard to case, so it proves two things: there is still one
        // value, and it keeps the name from the first write even when the second one said
        // INSTALLERJOURNEYID.
        QCOMPARE(Registry::valueNames(kUserKey), QStringList{ "InstallerJourneyId" });
        QCOMPARE(Registry::value(kUserKey, "InstallerJourneyId").toString(), QString("id-2"));
        QCOMPARE(Registry::subKeys("HKCU\\Software\\Telvar"), QStringList{ "Orvan" });
        // The hive also holds seeded keys such as Environment, so the list is filtered instead of
        // compared whole. Two matches would mean that Software and SOFTWARE had become separate
        // keys.
        QCOMPARE(Registry::subKeys("HKCU").filter(QRegularExpression("^software$",
                     QRegularExpression::CaseInsensitiveOption)).size(), 1);
    }

    void unnamedValue_data()
    {
        QTest::addColumn<QString>("writeName");
        QTest::addColumn<QString>("readName");
        // An empty name, a dot and Default in any case all mean the one unnamed value of a key.
        // Each row writes under one spelling and reads and removes under another.
        QTest::newRow("empty/Default") << "" << "Default";
        QTest::newRow("Default/empty") << "Default" << "";
        QTest::newRow("dot/empty") << "." << "";
        QTest::newRow("default lower") << "default" << ".";
    }
    void unnamedValue()
    {
        QFETCH(QString, writeName);
        QFETCH(QString, readName);
        QVERIFY(Registry::setValue(kUserKey, writeName, "unnamed"));
        QCOMPARE(Registry::value(kUserKey, readName).toString(), QString("unnamed"));
        // Whichever spelling wrote it, the value is listed under the empty name.
        QCOMPARE(Registry::valueNames(kUserKey), QStringList{ QString() });
        QVERIFY(Registry::removeValue(kUserKey, readName));
        QVERIFY(!Registry::contains(kUserKey, writeName));
    }

    void keysAndRemoval()
    {
        const QString base = "HKCU\\Software\\Tree";
        QVERIFY(!Registry::keyExists(base));
        // Writing a value creates the missing keys on the way, so A exists afterwards although it
        // holds no value of its own, only the subkey Deep.
        QVERIFY(Registry::setValue(base + "\\A\\Deep", "v", 1, RegistryType::DWord));
        QVERIFY(Registry::setValue(base + "\\B", "v", 2, RegistryType::DWord));
        QVERIFY(Registry::setValue(base, "top", "t"));
        QVERIFY(Registry::keyExists(base + "\\a"));
        QCOMPARE(Registry::subKeys(base), (QStringList{ "A", "B" }));
        QCOMPARE(Registry::value(base + "\\A\\Deep", "v"), QVariant(1));

        // Takes the whole tree below A, found here by its lower-case name. The sibling B and the
        // values of the parent stay.
        QVERIFY(Registry::removeKey(base + "\\a"));
        QVERIFY(!Registry::keyExists(base + "\\A\\Deep"));
        QVERIFY(!Registry::keyExists(base + "\\A"));
        QCOMPARE(Registry::subKeys(base), QStringList{ "B" });
        QCOMPARE(Registry::value(base, "top").toString(), QString("t"));

        QVERIFY(Registry::removeValue(base, "TOP"));
        QVERIFY(!Registry::contains(base, "top"));
        QVERIFY(Registry::keyExists(base));
        // Removing what is not there counts as success, for values here and for keys on the next
        // line, so callers need not look first.
        QVERIFY(Registry::removeValue(base, "never there"));
        QVERIFY(Registry::removeKey(base + "\\never there"));
        QVERIFY(Registry::value(base, "top", "fallback") == QVariant("fallback"));

        // Hive roots stay.
        QVERIFY(!Registry::removeKey("HKEY_CURRENT_USER"));
        QVERIFY(!Registry::removeKey("HKCR"));
        QVERIFY(Registry::keyExists("HKEY_LOCAL_MACHINE"));
        // A path without a root is answered with false; it is not looked up in some default hive.
        QVERIFY(!Registry::keyExists("Software\\Tree"));
    }

    // HKEY_CLASSES_ROOT shows the user's classes over the machine's.
    void classesRootView()
    {
        const QString machine = "HKEY_LOCAL_MACHINE\\Software\\Classes";
        const QString user = "HKEY_CURRENT_USER\\Software\\Classes";
        QVERIFY(Registry::setValue(machine + "\\.txt", "", "txtfile"));
        QVERIFY(Registry::setValue(machine + "\\.txt", "Content Type", "text/plain"));
        QVERIFY(Registry::setValue(machine + "\\machineonly", "", "m"));

        QCOMPARE(Registry::value("HKEY_CLASSES_ROOT\\.txt", "").toString(), QString("txtfile"));
        QVERIFY(Registry::keyExists("HKCR\\.TXT"));

        // The user's key sets only the unnamed value. The view merges value by value, not key by
        // key, so the unnamed value now comes from the user while Content Type still comes from
        // the machine.
        QVERIFY(Registry::setValue(user + "\\.TXT", "Default", "usertxt"));
        QCOMPARE(Registry::value("HKCR\\.txt", "").toString(), QString("usertxt"));
        QCOMPARE(Registry::value("HKCR\\.txt", "Content Type").toString(), QString("text/plain"));
        QCOMPARE(Registry::valueNames("HKCR\\.txt"), (QStringList{ "", "Content Type" }));

        // Writes through the view go to the user's tree only.
        QVERIFY(Registry::setValue("HKCR\\orvanonline", "URL Protocol", ""));
        QVERIFY(Registry::contains(user + "\\orvanonline", "URL Protocol"));
        QVERIFY(!Registry::keyExists(machine + "\\orvanonline"));
        // The view lists both trees together. The key present in both appears once, in the user's
        // spelling .TXT, next to machineonly from the machine and orvanonline from the user.
        QCOMPARE(Registry::subKeys("HKEY_CLASSES_ROOT"),
                 (QStringList{ ".TXT", "machineonly", "orvanonline" }));

        // Removal through the view also touches only the user's tree, so the machine's key shows
        // through again and the value goes from usertxt back to txtfile.
        QVERIFY(Registry::removeKey("HKCR\\.txt"));
        QCOMPARE(Registry::value("HKCR\\.txt", "").toString(), QString("txtfile"));
    }

    // Several processes writing different values of one key at the same time
    // lose none of them.
    void concurrentProcesses_data()
    {
        QTest::addColumn<QString>("mode");
        // The writer does not look for this word, so it takes its default path: single
        // Registry::setValue() calls without a batch.
        QTest::newRow("registry") << "registry";
        QTest::newRow("settings") << "settings";
        QTest::newRow("batch") << "batch";
    }
    void concurrentProcesses()
    {
        QFETCH(QString, mode);
        const QString program = OrvanTest::binaryPath("tests/platform/registry/registry_writer");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        // Four writers with 40 values each make 160 names, from w0-0 to w3-39, none of them
        // shared. A process that rewrote the hive from an outdated copy would drop values of the
        // others and lower the count.
        const int writers = 4;
        const int perWriter = 40;
        QList<QProcess *> processes;
        for (int w = 0; w < writers; ++w) {
            // All writers are started before the first is waited for; waiting inside this loop
            // would run them one after another and test no contention.
            auto *process = new QProcess(this);
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            process->start(program, { kUserKey, QString("w%1").arg(w), QString::number(perWriter), mode });
            processes.append(process);
        }
        for (QProcess *process : processes) {
            QVERIFY(process->waitForFinished(120000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
            delete process;
        }
        QCOMPARE(Registry::valueNames(kUserKey).size(), writers * perWriter);
        for (int w = 0; w < writers; ++w) {
            // An int is right for each mode: the Registry calls ask for a DWORD, and Settings
            // infers one from the int it is given.
            for (int i = 0; i < perWriter; ++i)
                QCOMPARE(Registry::value(kUserKey, QString("w%1-%2").arg(w).arg(i)), QVariant(i));
        }
    }

    // A batch holds its changes back from the file and from other threads
    // while the thread that made them reads them at once; the commit stores
    // them all with one rewrite, on top of what was stored meanwhile.
    void batchLandsAtOnce()
    {
        const QString sub = kUserKey + "\\Sub";
        // Three stored values for three kinds of pending change: one replaced, one removed, and
        // one that goes with its whole key.
        QVERIFY(Registry::setValue(kUserKey, "Kept", "old"));
        QVERIFY(Registry::setValue(kUserKey, "Removed", 1, RegistryType::DWord));
        QVERIFY(Registry::setValue(sub, "Inner", "x"));
        const QString path = hiveFile("HKEY_CURRENT_USER");
        const QByteArray before = readFile(path);
        // Reads from a thread of its own, because pending changes are visible only to the thread
        // that made them. The wait ends before the result is read, so the captured variable needs
        // no lock.
        const auto otherThreadReads = [](const QString &key, const QString &name) {
            QVariant seen;
            QScopedPointer<QThread> thread(QThread::create([&] { seen = Registry::value(key, name); }));
            thread->start();
            thread->wait();
            return seen;
        };

        // Held by pointer so that the test can destroy it at a chosen moment and check what its
        // destructor stores.
        auto batch = std::make_unique<Platform::RegistryBatch>();
        QVERIFY(Registry::setValue(kUserKey, "Kept", "new"));
        QVERIFY(Registry::setValue(kUserKey, "Added", 7, RegistryType::DWord));
        QVERIFY(Registry::removeValue(kUserKey, "Removed"));
        QVERIFY(Registry::removeKey(sub));
        {
            // The end of this inner batch must store nothing. Its changes wait for the outer one,
            // which is why the file is still compared with its old bytes after this block.
            Platform::RegistryBatch inner; // adds to the open batch
            Settings settings(kUserKey);
            settings.setValue("Group/Listed", QStringList{ "a", "b" });
            QCOMPARE(settings.value("Group/Listed"), QVariant(QStringList{ "a", "b" }));
        }
        QCOMPARE(Registry::value(kUserKey, "Kept"), QVariant("new"));
        QCOMPARE(Registry::value(kUserKey, "Added"), QVariant(7));
        QVERIFY(!Registry::contains(kUserKey, "Removed"));
        QVERIFY(!Registry::keyExists(sub));
        QCOMPARE(readFile(path), before);
        QCOMPARE(otherThreadReads(kUserKey, "Kept"), QVariant("old"));

        // Another process's write in the meantime is kept.
        QProcess other;
        // The write has to succeed while the batch is open, so an open batch must not keep the
        // hive locked. It stores other-0 with the value 0.
        other.start(OrvanTest::binaryPath("tests/platform/registry/registry_writer"),
                    { kUserKey, "other", "1" });
        QVERIFY(other.waitForFinished(60000));
        QCOMPARE(other.exitCode(), 0);

        QVERIFY(batch->commit());
        QCOMPARE(otherThreadReads(kUserKey, "Kept"), QVariant("new"));
        rereadFromDisk("HKEY_CURRENT_USER");
        QCOMPARE(Registry::value(kUserKey, "Kept"), QVariant("new"));
        QCOMPARE(Registry::value(kUserKey, "Added"), QVariant(7));
        // Stored after the batch had begun. It would be gone if the commit wrote back the hive as
        // the batch first saw it instead of applying its changes to the current one.
        QCOMPARE(Registry::value(kUserKey, "other-0"), QVariant(0));
        QCOMPARE(Registry::value(kUserKey + "\\Group", "Listed"), QVariant(QStringList{ "a", "b" }));
        QVERIFY(!Registry::contains(kUserKey, "Removed"));
        QVERIFY(!Registry::keyExists(sub));

        // The batch stays open after a commit and stores the rest when it goes.
        QVERIFY(Registry::setValue(kUserKey, "Late", "yes"));
        // An invalid QVariant means that the other thread finds no such value yet. The first
        // commit did not turn later writes into direct ones.
        QCOMPARE(otherThreadReads(kUserKey, "Late"), QVariant());
        batch.reset();
        QCOMPARE(otherThreadReads(kUserKey, "Late"), QVariant("yes"));
    }

    // A process that ends inside a batch leaves the stored values untouched.
    void batchCutShortLeavesOldValues()
    {
        // The writer sets c-0 to c-4 to the numbers 0 to 4. The 100 stored here shows whether an
        // existing value was overwritten, and c-1 whether a new one was added.
        QVERIFY(Registry::setValue(kUserKey, "c-0", 100, RegistryType::DWord));
        const QByteArray before = readFile(hiveFile("HKEY_CURRENT_USER"));
        QProcess writer;
        writer.start(OrvanTest::binaryPath("tests/platform/registry/registry_writer"),
                     { kUserKey, "c", "5", "batch-crash" });
        QVERIFY(writer.waitForFinished(60000));
        // The writer ends with 3 only after its loop of writes, so the batch was filled by then.
        // It leaves through _exit(), which runs no destructors, so the batch cannot store its
        // changes on the way out.
        QCOMPARE(writer.exitCode(), 3);
        QCOMPARE(readFile(hiveFile("HKEY_CURRENT_USER")), before);
        QCOMPARE(Registry::value(kUserKey, "c-0"), QVariant(100));
        QVERIFY(!Registry::contains(kUserKey, "c-1"));
    }

    // Threads of one process share the parsed hives; their writes are still
    // serialised by the lock, and readers never see a half-made hive.
    void concurrentThreads()
    {
        const int writers = 4;
        const int perWriter = 30;
        QList<QThread *> threads;
        QAtomicInt failures;
        for (int w = 0; w < writers; ++w) {
            // The index is copied because the loop goes on while the thread runs. The counter is
            // shared by reference and outlives the threads, which are waited for below.
            threads.append(QThread::create([w, &failures] {
                for (int i = 0; i < perWriter; ++i) {
                    // Failures are counted here and checked in the test thread, since a failing
                    // QVERIFY would only return from this lambda.
                    if (!Registry::setValue(kUserKey, QString("t%1-%2").arg(w).arg(i), i, RegistryType::DWord))
                        failures.ref();
                    // Each thread reads its value back at once, while the others keep replacing
                    // the shared hive, so a write lost to another thread is noticed even before
                    // the final count.
                    if (Registry::value(kUserKey, QString("t%1-%2").arg(w).arg(i)) != QVariant(i))
                        failures.ref();
                }
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            // A QThread must have finished before it is deleted. The wait also makes the thread's
            // counts visible here, so the relaxed load below is enough.
            QVERIFY(thread->wait(120000));
            delete thread;
        }
        QCOMPARE(failures.loadRelaxed(), 0);
        QCOMPARE(Registry::valueNames(kUserKey).size(), writers * perWriter);
    }

    // A hive file that cannot be read crashes nothing, is treated as a fresh
    // hive, and is kept aside before it is replaced.
    void corruptHive_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("keepsGoodEntries");
        QTest::newRow("garbage") << QByteArray("\x00\xff{{ not json", 14) << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("truncated") << QByteArray("{\"format\":\"orvan-registry\",\"version\":1,\"keys\":[{\"pa") << false;
        QTest::newRow("other json") << QByteArray("[1,2,3]") << false;
        // Well-formed JSON with a version the reader does not know is handled like damage: its
        // content is not used, but the file is kept aside when a write replaces it.
        QTest::newRow("unknown version") << QByteArray("{\"format\":\"orvan-registry\",\"version\":99,\"keys\":[]}") << false;
        // The header is valid and the damage sits in single entries: an unknown type, data that
        // does not fit its type, a key without a path and a number in place of a key. The good
        // value beside them must still be read.
        QTest::newRow("bad entries") << QByteArray(
            "{\"format\":\"orvan-registry\",\"version\":1,\"keys\":["
            "{\"path\":\"Software\\\\Good\",\"values\":[{\"name\":\"Kept\",\"type\":\"REG_SZ\",\"data\":\"yes\"},"
            "{\"name\":\"BadType\",\"type\":\"REG_WHAT\",\"data\":\"x\"},"
            "{\"name\":\"BadDword\",\"type\":\"REG_DWORD\",\"data\":\"x\"},"
            "{\"name\":\"BadBinary\",\"type\":\"REG_BINARY\",\"data\":\"***\"}]},"
            "{\"values\":[]}, 7]}") << true;
    }
    void corruptHive()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, keepsGoodEntries);
        const QString path = hiveFile("HKEY_CURRENT_USER");
        writeFile(path, content);

        QCOMPARE(Registry::value("HKCU\\Software\\Good", "Kept").toString(),
                 keepsGoodEntries ? QString("yes") : QString());
        QVERIFY(!Registry::contains("HKCU\\Software\\Good", "BadType"));
        QVERIFY(!Registry::valueNames("HKCU").contains("x"));
        QCOMPARE(readFile(path), content); // reading alone changes nothing

        // The first write is what replaces the damaged file, so this is the moment when its bytes
        // have to be put aside.
        QVERIFY(Registry::setValue(kUserKey, "After", 7, RegistryType::DWord));
        QCOMPARE(readFile(path + ".corrupt"), content);
        rereadFromDisk("HKEY_CURRENT_USER");
        QCOMPARE(Registry::value(kUserKey, "After"), QVariant(7));
        // Asked again after the reread: a good entry saved from the damaged file must also be
        // written to the new one, not only be remembered by this process.
        QCOMPARE(Registry::value("HKCU\\Software\\Good", "Kept").toString(),
                 keepsGoodEntries ? QString("yes") : QString());

        // A second damaged file does not overwrite the first one kept aside.
        writeFile(path, content);
        // The name .corrupt is taken by now, so this file goes to .corrupt.1. The write also has
        // to notice that the file was changed behind the hive it has already parsed.
        QVERIFY(Registry::setValue(kUserKey, "Again", 1, RegistryType::DWord));
        QVERIFY(QFileInfo::exists(path + ".corrupt.1"));
    }

    void unwritableRoot()
    {
        // A plain file stands where a parent folder is needed, so the root cannot be created by
        // any user. Permission bits would not stop a test that runs as root.
        const QString blocker = QString::fromLocal8Bit(m_baseRoot) + "/blocker";
        writeFile(blocker, "a file, not a folder");
        qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(blocker + "/registry"));
        QVERIFY(!Registry::setValue(kUserKey, "v", "x"));
        // Reads still answer, from the seed.
        QVERIFY(!Registry::value("HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid").toString().isEmpty());

        Settings settings(kUserKey);
        QVERIFY(!settings.isWritable());
        settings.setValue("v", "x");
        // Settings reports the failed write through its status, where Registry::setValue() returns
        // false.
        QCOMPARE(settings.status(), QSettings::AccessError);
    }

    void seedValues()
    {
        const QString guid = Registry::value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography",
                                             "MachineGuid").toString();
        // Lower-case hexadecimal in groups of 8, 4, 4, 4 and 12, without the braces often put
        // around such identifiers.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(guid).hasMatch());
        QFile machineId("/etc/machine-id");
        if (machineId.open(QIODevice::ReadOnly)) {
            QString id = QString::fromLatin1(machineId.readAll().trimmed()).toLower();
            // The machine id is 32 digits without hyphens, which is the GUID with its four hyphens
            // taken out. Systems without the file skip this comparison.
            QCOMPARE(QString(guid).remove('-'), id);
        }
        // The seed is on disk, so other processes see the same values.
        QVERIFY(QFileInfo::exists(hiveFile("HKEY_LOCAL_MACHINE")));

        const QString share = QDir::homePath() + "/.local/share";
        const QString folders = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
        // Starts as String so that ExpandString can only come from the call below.
        RegistryType type = RegistryType::String;
        QCOMPARE(Registry::value(folders + "User Shell Folders", "Programs", QVariant(), &type).toString(),
                 share + "/applications");
        QCOMPARE(type, RegistryType::ExpandString);
        QCOMPARE(Registry::value(folders + "Shell Folders", "Local AppData").toString(), share);
        QCOMPARE(Registry::value(folders + "Shell Folders", "Desktop").toString(),
                 QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        QCOMPARE(Registry::value(folders + "User Shell Folders", "AppData").toString(),
                 QDir::homePath() + "/.config");

        QCOMPARE(Registry::value("HKCU\\Environment", "TEMP").toString(), QDir::tempPath());
        QCOMPARE(Registry::value("HKCU\\Environment", "TMP").toString(), QDir::tempPath());
        const QString systemEnvironment =
            "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
        QVERIFY(!Registry::value(systemEnvironment, "Path").toString().isEmpty());
        QVERIFY(Registry::contains(systemEnvironment, "TEMP"));

        const QString currentVersion = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        QCOMPARE(Registry::value(currentVersion, "ProductName").toString(), QSysInfo::prettyProductName());
        QCOMPARE(Registry::value(currentVersion, "CurrentBuild").toString(), QSysInfo::kernelVersion());
        const QVariant major = Registry::value(currentVersion, "CurrentMajorVersionNumber");
        QCOMPARE(major.userType(), int(QMetaType::Int));
        // With a kernel version of 6.8.0 the major number is 6, the minor 8 and CurrentVersion
        // reads 6.8. The dot in the comparison keeps a major number of 6 from matching a version
        // that starts with 61.
        QVERIFY(QSysInfo::kernelVersion().startsWith(QString::number(major.toInt()) + '.'));
        QCOMPARE(Registry::value(currentVersion, "CurrentVersion").toString(),
                 QString("%1.%2").arg(major.toInt()).arg(
                     Registry::value(currentVersion, "CurrentMinorVersionNumber").toInt()));

        // A seeded value that a program changed stays changed.
        QVERIFY(Registry::setValue("HKCU\\Environment", "TEMP", "/elsewhere"));
        // Loads the hive anew, the point at which seeding could put the temporary folder back. It
        // may only fill in values that are absent.
        rereadFromDisk("HKEY_CURRENT_USER");
        QCOMPARE(Registry::value("HKCU\\Environment", "TEMP").toString(), QString("/elsewhere"));
    }

    void hiveFileFormat()
    {
        QVERIFY(Registry::setValue(kUserKey, "Count", 3, RegistryType::DWord));
        const QJsonDocument doc = QJsonDocument::fromJson(readFile(hiveFile("HKEY_CURRENT_USER")));
        QVERIFY(doc.isObject());
        QCOMPARE(doc.object().value("format").toString(), QString("orvan-registry"));
        QCOMPARE(doc.object().value("hive").toString(), QString("HKEY_CURRENT_USER"));
        // No stray temporary or lock files named after the hive file.
        const QStringList files = QDir(Registry::rootFolder()).entryList(QDir::Files);
        // The hive files themselves end in .json and pass. Anything with more text after that,
        // such as .json.lock or a temporary suffix, fails with its name in the message.
        for (const QString &file : files)
            QVERIFY2(!file.endsWith(".json.lock") && !file.contains(".json."), qPrintable(file));
    }

    // ---- Settings --------------------------------------------------------

    void settingsInferredTypes_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<RegistryType>("type");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("int") << QVariant(5) << RegistryType::DWord << QVariant(5);
        QTest::newRow("uint") << QVariant(7u) << RegistryType::DWord << QVariant(7);
        QTest::newRow("longlong") << QVariant(qlonglong(1) << 33) << RegistryType::QWord
                                  << QVariant(qlonglong(1) << 33);
        QTest::newRow("string") << QVariant("text") << RegistryType::String << QVariant("text");
        QTest::newRow("list") << QVariant(QStringList{ "a", "b" }) << RegistryType::MultiString
                              << QVariant(QStringList{ "a", "b" });
        QTest::newRow("bytes") << QVariant(QByteArray("\x01\x00", 2)) << RegistryType::Binary
                               << QVariant(QByteArray("\x01\x00", 2));
        // Without an explicit type a bool becomes the text true, unlike in valueTypes_data(),
        // where asking for a DWORD turns it into 1.
        QTest::newRow("bool as text") << QVariant(true) << RegistryType::String << QVariant("true");
        // A rectangle has no registry type of its own. It is stored as text, and Settings turns
        // that text back into a QRect on reading.
        QTest::newRow("rect") << QVariant(QRect(1, 2, 3, 4)) << RegistryType::String
                              << QVariant(QRect(1, 2, 3, 4));
        // An invalid value is stored too, as a string. The test reads with a default and still
        // expects an invalid result, because the default applies only when the value does not
        // exist.
        QTest::newRow("invalid") << QVariant() << RegistryType::String << QVariant();
    }
    void settingsInferredTypes()
    {
        QFETCH(QVariant, input);
        QFETCH(RegistryType, type);
        QFETCH(QVariant, expected);
        {
            Settings settings(kUserKey);
            QVERIFY(settings.isRegistry());
            settings.setValue("Group/Value", input);
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        rereadFromDisk("HKEY_CURRENT_USER");
        // A second object under another spelling does the reading, after the first is gone, so
        // nothing kept inside the writing object can answer.
        Settings settings("HKEY_CURRENT_USER\\SOFTWARE\\telvar\\orvan");
        QVERIFY(settings.contains("group/value"));
        QCOMPARE(settings.valueType("Group/Value"), type);
        const QVariant read = settings.value("GROUP\\Value", "default");
        QCOMPARE(read.userType(), expected.userType());
        QCOMPARE(read, expected);
        // Read through Registry, the part before the slash is a real subkey and the rest is the
        // value name.
        RegistryType registryType = RegistryType::Binary;
        Registry::value(kUserKey + "\\Group", "Value", QVariant(), &registryType);
        QCOMPARE(registryType, type);
    }

    void settingsGroupsAndKeys()
    {
        Settings settings("HKEY_CURRENT_USER\\SOFTWARE\\Telvar\\Orvan\\");
        QCOMPARE(settings.fileName(), QString("HKEY_CURRENT_USER\\SOFTWARE\\Telvar\\Orvan"));
        settings.setValue("Default", "unnamed");
        settings.setValue("FirstRunTimestamp", 12);
        settings.beginGroup("LauncherLastDownloaded");
        QCOMPARE(settings.group(), QString("LauncherLastDownloaded"));
        settings.setValue("live", "1.0");
        // The slash opens a group below the current one, so this sets the unnamed value of the key
        // LauncherLastDownloaded\test.
        settings.setValue("test/Default", "sub-default");
        QCOMPARE(settings.childKeys(), QStringList{ "live" });
        QCOMPARE(settings.childGroups(), QStringList{ "test" });
        settings.endGroup();
        QCOMPARE(settings.group(), QString());

        QCOMPARE(Registry::value(kUserKey, "").toString(), QString("unnamed"));
        QCOMPARE(settings.value(".").toString(), QString("unnamed"));
        QCOMPARE(Registry::value(kUserKey + "\\LauncherLastDownloaded\\test", "").toString(),
                 QString("sub-default"));
        // Settings lists the unnamed value as Default, where Registry::valueNames() gives an empty
        // name. The values of subgroups are left out here and appear only in allKeys(), with their
        // path.
        QCOMPARE(settings.childKeys(), (QStringList{ "Default", "FirstRunTimestamp" }));
        QCOMPARE(settings.allKeys(), (QStringList{ "Default", "FirstRunTimestamp",
                                                   "LauncherLastDownloaded/live",
                                                   "LauncherLastDownloaded/test/Default" }));

        // remove() takes the value and the group of that name.
        Registry::setValue(kUserKey, "LauncherLastDownloaded", "value too");
        // A value and a key may share a name, and both have to go. The value was written through
        // Registry just before, so the open Settings object must see changes it did not make.
        settings.remove("launcherlastdownloaded");
        QVERIFY(!Registry::keyExists(kUserKey + "\\LauncherLastDownloaded"));
        QVERIFY(!settings.contains("LauncherLastDownloaded"));
        QVERIFY(settings.contains("FirstRunTimestamp"));

        settings.beginGroup("A");
        settings.setValue("x", 1);
        settings.setValue("B/y", 2);
        // An empty name stands for the current group: its value x and its subgroup B go, but the
        // key A stays, now empty.
        settings.remove("");
        settings.endGroup();
        QVERIFY(Registry::keyExists(kUserKey + "\\A"));
        QVERIFY(Registry::valueNames(kUserKey + "\\A").isEmpty());
        QVERIFY(!Registry::keyExists(kUserKey + "\\A\\B"));

        // Empties the key in the same way without removing it, so the object can still be used.
        settings.clear();
        QVERIFY(settings.allKeys().isEmpty());
        QVERIFY(Registry::keyExists(kUserKey));
        QCOMPARE(settings.status(), QSettings::NoError);
        QVERIFY(settings.isWritable());
    }

    void settingsArrays()
    {
        {
            Settings settings(kUserKey);
            // No size is passed, so the 3 that the reader gets has to come from the indexes that
            // were used.
            settings.beginWriteArray("servers");
            for (int i = 0; i < 3; ++i) {
                settings.setArrayIndex(i);
                settings.setValue("name", QString("s%1").arg(i));
            }
            settings.endArray();
        }
        Settings settings(kUserKey);
        QCOMPARE(settings.beginReadArray("servers"), 3);
        settings.setArrayIndex(2);
        // Indexes count from 0 in the calls but from 1 in the stored groups, as in QSettings:
        // index 2 is servers/3, and index 0 ends up in the key servers\1.
        QCOMPARE(settings.group(), QString("servers/3"));
        QCOMPARE(settings.value("name").toString(), QString("s2"));
        settings.endArray();
        QCOMPARE(Registry::value(kUserKey + "\\servers\\1", "name").toString(), QString("s0"));
    }

    void settingsTypedWrite()
    {
        Settings settings("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
        // The third argument replaces the inferred type, which would be String for text. The
        // variable in the text is stored and read back as it stands, not expanded.
        settings.setValue("MyPath", "%ProgramFiles%\\x", RegistryType::ExpandString);
        QCOMPARE(settings.valueType("MyPath"), RegistryType::ExpandString);
        QCOMPARE(settings.value("MyPath").toString(), QString("%ProgramFiles%\\x"));
        settings.setValue("Count", "12", RegistryType::DWord);
        QCOMPARE(settings.value("Count"), QVariant(12));
        // Checked before the bad write, so the error that follows can only come from that one.
        QCOMPARE(settings.status(), QSettings::NoError);
        settings.setValue("Bad", "zz", RegistryType::DWord);
        QCOMPARE(settings.status(), QSettings::AccessError);
        QVERIFY(!settings.contains("Bad"));
    }

    // Anything that is not a registry path in the native format is an INI file.
    void settingsIniFallback_data()
    {
        QTest::addColumn<QString>("name");
        // The format is passed as an int, which needs no metatype of its own, and is cast back in
        // the test.
        QTest::addColumn<int>("format");
        QTest::newRow("native, plain file") << "plain.ini" << int(QSettings::NativeFormat);
        QTest::newRow("ini format") << "other.conf" << int(QSettings::IniFormat);
        QTest::newRow("registry-like name as ini") << "HKEY_CURRENT_USER_file.ini" << int(QSettings::IniFormat);
    }
    void settingsIniFallback()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        // The run number gives each row a folder of its own, outside the registry root that init()
        // set.
        const QString path = QString::fromLocal8Bit(m_baseRoot) + "/ini-" + QString::number(m_run) + "/" + name;
        {
            Settings settings(path, QSettings::Format(format));
            QVERIFY(!settings.isRegistry());
            QCOMPARE(settings.fileName(), QFileInfo(path).absoluteFilePath());
            settings.beginGroup("Section");
            settings.setValue("key", "value");
            // An INI file has no place for the registry type. The number is kept as plain text and
            // turned back with toInt() when it is read again below.
            settings.setValue("number", 3, RegistryType::DWord);
            settings.endGroup();
            // QSettings may put off writing, so without the sync the status could not yet show a
            // failed write.
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QCOMPARE(settings.childGroups(), QStringList{ "Section" });
        }
        QVERIFY(readFile(path).contains("[Section]"));
        // Reading with plain QSettings shows that the result is an ordinary INI file, also in the
        // row that asked for the native format.
        QSettings plain(path, QSettings::IniFormat);
        QCOMPARE(plain.value("Section/key").toString(), QString("value"));
        // No hive file may appear, which shows that the values went to the INI file alone.
        QVERIFY(!QFileInfo::exists(hiveFile("HKEY_CURRENT_USER")));

        Settings again(path, QSettings::Format(format));
        QCOMPARE(again.value("Section/number").toInt(), 3);
        QCOMPARE(again.valueType("Section/key"), RegistryType::String);
    }
};

ORVAN_TEST_MAIN(tst_Registry)
#include "tst_registry.moc"
