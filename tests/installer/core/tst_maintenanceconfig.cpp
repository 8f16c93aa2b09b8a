/*
 * Checks how one core writes maintenancetool.ini and network.xml into its target folder and how
 * another reads them back. A test either lets an installer core write both files and an updater
 * core read them, or puts hand-made and often damaged files in place for an updater core. The
 * writer does the ini file first, and a proxy type taken from network.xml shows that the reader
 * went on after a bad ini file. The tests reach the cores' private side through priv(), and each
 * test function uses folder names of its own below HOME.
 */
#include "maintenancetest.h"

#include "common/fulldisk.h"

#include "foundation/errors.h"
#include "foundation/repository.h"

#include <QColor>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>

using Korvex::PackageManagerCore;
using Korvex::Repository;
using namespace MaintenanceTest;

class tst_MaintenanceConfig : public QObject
{
    Q_OBJECT

private:
    // Only puts the path together from HOME as it is at the call; no folder is made here, so a
    // test that needs one to exist beforehand makes it itself.
    QString folder(const char *name) const
    {
        return QDir(qEnvironmentVariable("HOME")).filePath(QLatin1String(name));
    }

private slots:
    // Writes with one core, renames the folder, then reads with a second core, so a path that was
    // stored whole instead of relative to the target would still name the old folder and fail the
    // later checks.
    void variablesAreStoredRelocatable()
    {
        const QString target = folder("relocatable/target");
        auto installer = core(PackageManagerCore::InstallerMarker, target);
        // The next values mark the edges of the replacement. The target is replaced wherever a
        // value starts with it, even with no separator behind it, so "<target>x" becomes
        // "@RELOCATABLE_PATH@x"; the same path in capitals and a path elsewhere are stored as they
        // are.
        installer->setValue(QStringLiteral("Sub"), target + QLatin1String("/bin/tool"));
        installer->setValue(QStringLiteral("Glued"), target + QLatin1String("x"));
        installer->setValue(QStringLiteral("Cased"), target.toUpper());
        installer->setValue(QStringLiteral("Windows"), QStringLiteral("C:\\Other\\Path"));
        for (const char *key : { "RunProgram", "RunProgramArguments", "RunProgramDescription" })
            installer->setValue(QLatin1String(key), QStringLiteral("/bin/sh"));
        // Unlike the variables, this list is stored with its full path. That is why the entry
        // points outside the folder once the installation has been moved.
        installer->addFilesForDelayedDeletion({ target + QLatin1String("/locked.dll") });
        priv(installer)->writeMaintenanceConfigFiles();

        const QString ini = target + QLatin1String("/maintenancetool.ini");
        {
            // The block closes this reader before the folder under it is renamed.
            QSettings stored(ini, QSettings::IniFormat);
            const QVariantHash variables = stored.value(QStringLiteral("Variables")).toHash();
            QCOMPARE(variables.value(QStringLiteral("TargetDir")).toString(),
                     QStringLiteral("@RELOCATABLE_PATH@"));
            QCOMPARE(variables.value(QStringLiteral("Sub")).toString(),
                     QStringLiteral("@RELOCATABLE_PATH@/bin/tool"));
            QCOMPARE(variables.value(QStringLiteral("Glued")).toString(),
                     QStringLiteral("@RELOCATABLE_PATH@x"));
            QCOMPARE(variables.value(QStringLiteral("Cased")).toString(), target.toUpper());
            QCOMPARE(variables.value(QStringLiteral("Windows")).toString(),
                     QStringLiteral("C:\\Other\\Path"));
            // Looks for the key itself, since an empty value read with value() would look the same
            // as a missing one.
            for (const char *key : { "RunProgram", "RunProgramArguments", "RunProgramDescription" })
                QVERIFY2(!variables.contains(QLatin1String(key)), key);
            QCOMPARE(stored.value(QStringLiteral("FilesForDelayedDeletion")).toStringList(),
                     QStringList(target + QLatin1String("/locked.dll")));
        }
        // Qt keeps the permissions as hex digits that read like an octal mode: 0x0644 is read and
        // write for the user and read for group and others. The mask drops the separate owner
        // digit at 0x4000 and 0x2000, which Qt reports in addition.
        QCOMPARE(QFile::permissions(ini) & 0x0fff, QFile::Permissions(0x0644) & 0x0fff);

        // The tool reads them in the folder it was moved to.
        const QString moved = folder("relocatable/moved");
        QVERIFY(QDir().rename(target, moved));
        auto tool = core(PackageManagerCore::UpdaterMarker, moved);
        // Emptied first, so that the folder found below can only have been set by the reader.
        tool->setValue(QStringLiteral("TargetDir"), QString());
        priv(tool)->readMaintenanceConfigFiles(moved);
        QCOMPARE(tool->value(QStringLiteral("TargetDir")), moved);
        // The placeholder is filled with the folder given to the reader, not with the one the
        // installer wrote to: "@RELOCATABLE_PATH@/bin/tool" now gives the path below the moved
        // folder.
        QCOMPARE(tool->value(QStringLiteral("Sub")), moved + QLatin1String("/bin/tool"));
        QCOMPARE(tool->value(QStringLiteral("Glued")), moved + QLatin1String("x"));
        QCOMPARE(tool->value(QStringLiteral("Windows")), QStringLiteral("C:\\Other\\Path"));
        QVERIFY(!tool->containsValue(QStringLiteral("RunProgram")));
        // Outside the folder it now reads from: no longer this installation's.
        QVERIFY(priv(tool)->filesForDelayedDeletion().isEmpty());
    }

    // A user can edit the file: what would make the tool start or delete
    // something of their choosing is not taken from it.
    void readerIgnoresDangerousEntries()
    {
        const QString target = folder("dangerous");
        const QString outside = folder("outside");
        QDir().mkpath(target + QLatin1String("/sub"));
        QDir().mkpath(outside);
        // The link lies inside the target but leads out of it, so "/escape/keep.txt" looks
        // harmless to a check that compares only the text of the paths.
        QVERIFY(QFile::link(outside, target + QLatin1String("/escape")));
        {
            // QSettings writes its file at the latest when it is destroyed, so the block has to
            // end before the tool reads.
            QSettings stored(target + QLatin1String("/maintenancetool.ini"), QSettings::IniFormat);
            QVariantHash variables;
            variables.insert(QStringLiteral("RunProgram"), QStringLiteral("/bin/evil"));
            variables.insert(QStringLiteral("RunProgramArguments"), QStringLiteral("--now"));
            variables.insert(QStringLiteral("DefaultResourceReplacement"), QStringLiteral("/etc/passwd"));
            // A harmless entry of another type, to show that the rest of the hash is still taken:
            // the number 42 comes back as the text "42".
            variables.insert(QStringLiteral("Number"), 42);
            stored.setValue(QStringLiteral("Variables"), variables);
            // Six entries, of which two may survive. The others are a path outside, the same place
            // reached through "..", the same through the link, and the target folder itself. None
            // of the files is created, so the choice rests on the paths and not on what exists.
            stored.setValue(QStringLiteral("FilesForDelayedDeletion"), QStringList{
                target + QLatin1String("/sub/old.dll"), outside + QLatin1String("/keep.txt"),
                target + QLatin1String("/../outside/keep.txt"),
                target + QLatin1String("/escape/keep.txt"), target, QStringLiteral("relative.txt") });
        }
        auto tool = core(PackageManagerCore::UpdaterMarker, target);
        priv(tool)->readMaintenanceConfigFiles(target);
        QVERIFY(!tool->containsValue(QStringLiteral("RunProgram")));
        QVERIFY(!tool->containsValue(QStringLiteral("RunProgramArguments")));
        QVERIFY(tool->value(QStringLiteral("DefaultResourceReplacement")).isEmpty());
        QCOMPARE(tool->value(QStringLiteral("Number")), QStringLiteral("42"));
        // The relative name is kept, but as a full path below the folder that was read, and the
        // order of the list is preserved.
        QCOMPARE(priv(tool)->filesForDelayedDeletion(),
                 QStringList({ target + QLatin1String("/sub/old.dll"), target + QLatin1String("/relative.txt") }));
    }

    // A stored list whose count is damaged makes Qt's decoder ask for more
    // memory than there is: the file is damaged, the tool goes on.
    void damagedStoredValueIsSurvived()
    {
        const QString target = folder("damaged");
        OrvanTest::writeFile(target + QLatin1String("/maintenancetool.ini"),
            "[General]\nVariables=@Variant(\\0\\0\\0\\c1x\\0\\0\\0\\x1)\n");
        OrvanTest::writeFile(target + QLatin1String("/network.xml"),
                             "<Network><ProxyType>2</ProxyType></Network>");
        auto tool = core(PackageManagerCore::UpdaterMarker, target);
        priv(tool)->readMaintenanceConfigFiles(target);
        // This value comes from network.xml, so it shows that the reader carried on after the ini
        // file failed to decode.
        QCOMPARE(tool->settings().proxyType(), 2);
    }

    // Stored values of GUI types go through Qt's GUI decoders, which crash
    // on some damaged data; nothing stores one, so such a file is damaged.
    void guiTypedStoredValueIsRefused()
    {
        const QString target = folder("guitype");
        {
            QSettings ini(target + QLatin1String("/maintenancetool.ini"), QSettings::IniFormat);
            // One GUI value in the hash next to a plain one, so the test can tell whether the
            // plain one is still taken.
            ini.setValue(QLatin1String("Variables"),
                         QVariantHash{ { QLatin1String("Colour"), QColor(Qt::red) },
                                       { QLatin1String("Plain"), QLatin1String("text") } });
        }
        OrvanTest::writeFile(target + QLatin1String("/network.xml"),
                             "<Network><ProxyType>2</ProxyType></Network>");
        auto tool = core(PackageManagerCore::UpdaterMarker, target);
        // Has to be announced before the read. Qt Test also fails the test when an announced
        // message does not come, so this line checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("maintenancetool.ini is damaged")));
        priv(tool)->readMaintenanceConfigFiles(target);
        // The plain entry is lost together with the colour: nothing is picked out of a file that
        // counts as damaged.
        QVERIFY(tool->value(QLatin1String("Plain")).isEmpty());
        QCOMPARE(tool->settings().proxyType(), 2);
    }

    // QSettings unescapes a value before it decodes it, so every spelling
    // of a stored value's prefix is judged, and a value of plain types that
    // nests too deep (which would exhaust the stack) is refused as well.
    void storedValueIsJudgedAsDecoded_data()
    {
        // The prefix takes the place of "@ByteArray(" in the written file, the version is the
        // stream format the bytes are written in, and deep chooses nested lists instead of a
        // colour.
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("deep");
        // The character @ has the code 64, which is 40 in hex and 100 in octal, so this row and
        // the next both spell "@Variant(" without showing it in the raw text.
        QTest::newRow("hex escape") << QByteArray("\\x40Variant(") << int(QDataStream::Qt_4_0) << false;
        QTest::newRow("octal escape") << QByteArray("\\100Variant(") << int(QDataStream::Qt_4_0) << false;
        // Cut to 16 bits, 0x10040 leaves 0x0040, which is @ again.
        QTest::newRow("cut hex escape") << QByteArray("\\x10040Variant(") << int(QDataStream::Qt_4_0)
                                        << false;
        QTest::newRow("quoted") << QByteArray("\"@\"Variant(") << int(QDataStream::Qt_4_0) << false;
        // A backslash at the end of a line joins it to the next, so the two halves make up
        // "@Variant(" only once the value has been unescaped.
        QTest::newRow("continued line") << QByteArray("@Var\\\niant(") << int(QDataStream::Qt_4_0) << false;
        // QSettings reads the bytes behind this prefix in the stream format of Qt 5.6 and those
        // behind "@Variant(" in that of Qt 4.0, so the payload is written to match.
        QTest::newRow("date and time") << QByteArray("@DateTime(") << int(QDataStream::Qt_5_6) << false;
        // An unquoted comma makes the value a list whose items are decoded one by one. The prefix
        // therefore counts in the second item too, not just at the start of the value.
        QTest::newRow("list item") << QByteArray("x, \\x40Variant(") << int(QDataStream::Qt_4_0) << false;
        QTest::newRow("deep, escaped") << QByteArray("\\x40Variant(") << int(QDataStream::Qt_4_0) << true;
        QTest::newRow("deep") << QByteArray("@Variant(") << int(QDataStream::Qt_4_0) << true;
    }
    void storedValueIsJudgedAsDecoded()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(int, version);
        QFETCH(bool, deep);
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Version(version));
            if (deep) {
                // Each round writes the type "list" and the count 1, and the one item is the next
                // round's list. At 8 bytes a level this gives 200000 levels in about 1.6 MB,
                // closed by a single number, so the data is well formed and only its depth is the
                // trouble.
                for (int i = 0; i < 200000; ++i)
                    out << quint32(QMetaType::QVariantList) << quint32(1);
                out << quint32(QMetaType::Int) << qint32(1);
            } else {
                out << QVariant(QColor(Qt::red));
            }
        }
        const QString target = folder("escapedvalue");
        // The rows share this path. The file of the row before is removed first, since QSettings
        // would otherwise take over what it holds.
        const QString iniPath = target + QLatin1String("/maintenancetool.ini");
        {
            // QSettings' own escaping of the bytes, under a prefix it keeps.
            QFile::remove(iniPath);
            QSettings ini(iniPath, QSettings::IniFormat);
            ini.setValue(QLatin1String("Variables"), data);
        }
        QByteArray text = OrvanTest::readFile(iniPath);
        // Without this prefix in the text the replacement below would change nothing, and the row
        // would test an ordinary byte array.
        QVERIFY(text.contains("@ByteArray("));
        text.replace("@ByteArray(", prefix);
        OrvanTest::writeFile(iniPath, text);
        OrvanTest::writeFile(target + QLatin1String("/network.xml"),
                             "<Network><ProxyType>2</ProxyType></Network>");
        auto tool = core(PackageManagerCore::UpdaterMarker, target);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("maintenancetool.ini is damaged")));
        priv(tool)->readMaintenanceConfigFiles(target);
        QCOMPARE(tool->settings().proxyType(), 2);
    }

    void defaultRepositoriesFollowTheSaveSetting_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("saved") << true;
        QTest::newRow("not saved") << false;
    }
    void defaultRepositoriesFollowTheSaveSetting()
    {
        QFETCH(bool, save);
        const QString target = folder(save ? "repos-saved" : "repos-unsaved");
        const QString extra = save ? QString()
                                   : QStringLiteral("<SaveDefaultRepositories>false</SaveDefaultRepositories>");
        // Both cores get the same setting, the installer here and the tool below.
        auto installer = core(PackageManagerCore::InstallerMarker, target, extra);
        // Two different addresses tell afterwards which list won: this one went through the file,
        // the other is set on the tool before it reads.
        const Repository stored(QUrl(QStringLiteral("https://example.invalid/stored")), true);
        priv(installer)->m_data.settings().setDefaultRepositories({ stored });
        priv(installer)->writeMaintenanceConfigFiles();

        const Repository configured(QUrl(QStringLiteral("https://example.invalid/configured")), true);
        auto tool = core(PackageManagerCore::UpdaterMarker, target, extra);
        priv(tool)->m_data.settings().setDefaultRepositories({ configured });
        priv(tool)->readMaintenanceConfigFiles(target);
        const QSet<Repository> repositories = tool->settings().defaultRepositories();
        // One entry in both rows: a stored list replaces the one the tool was configured with and
        // is not added to it, and without a stored list the configured one stays.
        QCOMPARE(repositories.size(), 1);
        QCOMPARE(repositories.begin()->url(), save ? stored.url() : configured.url());
    }

    void networkSettingsRoundTripWithProtectedPasswords()
    {
        const QString target = folder("network");
        auto installer = core(PackageManagerCore::InstallerMarker, target);
        Korvex::Settings &settings = priv(installer)->m_data.settings();
        settings.setProxyType(2);
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.local"),
                                            3128, QStringLiteral("pu"), QStringLiteral("proxy-secret")));
        // Has neither user nor password, so the check after reading shows that the HTTP proxy's
        // password does not end up here.
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.local"), 21));
        Repository repository(QUrl(QStringLiteral("https://repo.invalid/x")), false);
        repository.setEnabled(false);
        repository.setUsername(QStringLiteral("ru"));
        repository.setPassword(QStringLiteral("repo-secret"));
        repository.setDisplayName(QStringLiteral("Shown"));
        settings.setUserRepositories({ repository });
        priv(installer)->writeMaintenanceConfigFiles();

        const QByteArray xml = OrvanTest::readFile(target + QLatin1String("/network.xml"));
        QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        // Both passwords contain this word, so one search covers the proxy and the repository.
        QVERIFY(!xml.contains("secret"));
        QVERIFY(!xml.contains("DisplayName"));
        // The parts are expected in this order with anything between them. Tags such as <Host> and
        // <Password> occur more than once, so each is searched for only behind the part before it,
        // which ties it to its own section.
        const QList<QByteArray> order = { "<Network>", "<ProxyType>2</ProxyType>", "<Ftp>",
            "<Host>ftp.local</Host>", "<Port>21</Port>", "<Http>", "<Host>proxy.local</Host>",
            "<Port>3128</Port>", "<Username>pu</Username>", "<Password>", "<Repositories>",
            "<Repository>", "<Host>https://repo.invalid/x</Host>", "<Username>ru</Username>",
            "<Password>", "<Enabled>0</Enabled>", "</Network>" };
        int at = 0;
        for (const QByteArray &part : order) {
            const int next = xml.indexOf(part, at);
            QVERIFY2(next >= 0, part.constData());
            // Goes on behind the match; from its start, a tag listed twice could be found in the
            // same place again.
            at = next + part.size();
        }

        auto tool = core(PackageManagerCore::UpdaterMarker, target);
        priv(tool)->readMaintenanceConfigFiles(target);
        const Korvex::Settings restored = tool->settings();
        QCOMPARE(restored.proxyType(), 2);
        QCOMPARE(restored.httpProxy().hostName(), QStringLiteral("proxy.local"));
        QCOMPARE(restored.httpProxy().port(), quint16(3128));
        QCOMPARE(restored.httpProxy().password(), QStringLiteral("proxy-secret"));
        QCOMPARE(restored.ftpProxy().password(), QString());
        QCOMPARE(restored.userRepositories().size(), 1);
        const Repository back = *restored.userRepositories().begin();
        QCOMPARE(back.url(), repository.url());
        QCOMPARE(back.password(), QStringLiteral("repo-secret"));
        QVERIFY(!back.isEnabled());
        // The name "Shown" was not stored, and a repository without a display name gives its
        // address instead.
        QCOMPARE(back.displayName(), back.url().toString());
    }

    void handWrittenNetworkFilesAreRead()
    {
        const QString target = folder("handwritten");
        QDir().mkpath(target);
        // Unknown elements stand at every level. They have to be skipped with all they contain:
        // the <Host> inside <Unknown> must not become anyone's host, and what follows an unknown
        // element, such as the port after <Extra/>, must still be read.
        OrvanTest::writeFile(target + QLatin1String("/network.xml"),
            "<?xml version=\"1.0\"?><Network><Unknown><Host>x</Host></Unknown>"
            "<ProxyType>nope</ProxyType>"
            "<Http><Host>h.local</Host><Extra/><Port>8080</Port><Password>plain</Password></Http>"
            "<Repositories><Other/><Repository><Host>https://a.invalid</Host><Password>pw</Password>"
            "<DisplayName>Name A</DisplayName><Colour>red</Colour></Repository>"
            "<Repository><Host>https://b.invalid</Host><Enabled>0</Enabled></Repository>"
            "</Repositories></Network>");
        auto tool = core(PackageManagerCore::UpdaterMarker, target);
        // Set to something other than 0, so the 0 expected below shows that a type that is no
        // number resets the setting instead of leaving it alone.
        priv(tool)->m_data.settings().setProxyType(3);
        priv(tool)->readMaintenanceConfigFiles(target);
        const Korvex::Settings restored = tool->settings();
        QCOMPARE(restored.proxyType(), 0);
        QCOMPARE(restored.httpProxy().hostName(), QStringLiteral("h.local"));
        QCOMPARE(restored.httpProxy().port(), quint16(8080));
        QCOMPARE(restored.httpProxy().password(), QStringLiteral("plain"));
        // A password in plain text is accepted when read, but writing the settings back must not
        // leave it readable in the file.
        priv(tool)->writeMaintenanceConfigFiles();
        QVERIFY(!OrvanTest::readFile(target + QLatin1String("/network.xml")).contains("plain"));
        QCOMPARE(restored.userRepositories().size(), 2);
        for (const Repository &repository : restored.userRepositories()) {
            if (repository.url().host() == QLatin1String("a.invalid")) {
                // This entry has no <Enabled> element, and a repository is on unless the file says
                // otherwise.
                QVERIFY(repository.isEnabled());
                QCOMPARE(repository.password(), QStringLiteral("pw"));
                QCOMPARE(repository.displayName(), QStringLiteral("Name A"));
            } else {
                QVERIFY(!repository.isEnabled());
            }
        }

        // Damage stops the reader; what came before stays applied.
        OrvanTest::writeFile(target + QLatin1String("/network.xml"),
            "<Network><ProxyType>1</ProxyType><Http><Host>late</Host></Htt");
        priv(tool)->readMaintenanceConfigFiles(target);
        // The type was 0 after the first reading, so the 1 comes from the element that was
        // complete before the text broke off.
        QCOMPARE(tool->settings().proxyType(), 1);
    }

    void unwritableSettingsFileIsAnError()
    {
        const QString target = folder("unwritable");
        auto installer = core(PackageManagerCore::InstallerMarker, target);
        // A folder under the file's name cannot be opened for writing, not even by root, whom
        // missing permissions would not stop.
        QVERIFY(QDir().mkpath(target + QLatin1String("/maintenancetool.ini")));
        try {
            priv(installer)->writeMaintenanceConfigFiles();
            QFAIL("no error");
        } catch (const Korvex::Error &error) {
            // Compares only up to the colon, as the reason that follows depends on the system.
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot write installer configuration to ")
                                                + target + QLatin1String("/maintenancetool.ini: ")),
                     qPrintable(error.message()));
        }
        // The ini file is written first, and its failure ends the whole call before network.xml is
        // begun.
        QVERIFY(!QFile::exists(target + QLatin1String("/network.xml")));
    }

    // A full disk is told as such, with the file that did not fit.
    void fullDiskNamesTheReason()
    {
        const QString target = folder("full");
        FullDisk full(target, 16384);
        if (!full.mounted())
            QSKIP("A small disk needs a tmpfs, which only root can mount.");
        {
            QFile filler(target + QLatin1String("/filler"));
            // Unbuffered, so that each write goes to the disk at once and its result tells when
            // there is no room left.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            // Ends at the first write that fails or stores less than a whole block.
            while (filler.write(block) == block.size()) {
            }
        }
        auto installer = core(PackageManagerCore::InstallerMarker, target);
        try {
            priv(installer)->writeMaintenanceConfigFiles();
            QFAIL("no error");
        } catch (const Korvex::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot write installer configuration to ") + target
                                          + QLatin1String("/maintenancetool.ini: No space left on device"));
        }
        // Hidden files are listed too, so neither a half-written ini file nor a temporary one may
        // be left behind.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("filler")));
    }
};

// The damaged-file test makes an allocation fail on purpose; under the
// address sanitizer it has to fail as it does in a release build.
extern "C" const char *__asan_default_options()
{
    // The sanitizer's runtime looks this function up by its C name when the program starts. By
    // default it ends the process when an allocation is too large; with this setting the
    // allocation fails in the usual way and the reader can handle it.
    return "allocator_may_return_null=1";
}

ORVAN_TEST_MAIN(tst_MaintenanceConfig)
#include "tst_maintenanceconfig.moc"
