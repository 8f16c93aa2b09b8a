/*
 * Checks that a configuration held in a Qt resource at :/overrideconfig.xml takes the place of the
 * file handed to Settings::readConfigFile. One real file, written once by initTestCase, is shared
 * by the tests; a test that needs an override registers it through useOverride, and cleanup
 * unregisters it afterwards. That last step keeps the tests independent, since a registered
 * resource is visible to the whole process.
 */
#include "foundation/errors.h"
#include "foundation/settings.h"

#include "common/orvantest.h"

#include <QResource>

using Korvex::Settings;

class tst_ConfigOverride : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_registered;

    bool useOverride(const QString &name)
    {
        // Kept in a member because unregistering needs the same path again; "valid" gives
        // config_override_valid.rcc.
        m_registered = OrvanTest::binaryPath(
            QStringLiteral("tests/installer/foundation/config_override_%1.rcc").arg(name));
        return QResource::registerResource(m_registered);
    }

private slots:
    void initTestCase()
    {
        m_path = m_dir.filePath(QStringLiteral("config.xml"));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile destructor closes the file on return, so the bytes are on disk before the
        // first test reads them.
        file.write("<Installer><Name>On disk</Name><Version>1</Version></Installer>");
    }

    void cleanup()
    {
        // An empty path means the test registered nothing, so there is nothing to undo.
        if (!m_registered.isEmpty())
            QVERIFY(QResource::unregisterResource(m_registered));
        m_registered.clear();
    }

    void withoutOverrideTheFileIsRead()
    {
        QVERIFY(!QFile::exists(QStringLiteral(":/overrideconfig.xml")));
        QCOMPARE(Settings::readConfigFile(m_path, QString(), Settings::Strict).applicationName(),
                 QStringLiteral("On disk"));
    }

    void overrideReplacesTheFile()
    {
        QVERIFY(useOverride(QStringLiteral("valid")));
        const Settings settings = Settings::readConfigFile(m_path, QString(), Settings::Strict);
        QCOMPARE(settings.applicationName(), QStringLiteral("Override product"));
        QCOMPARE(settings.title(), QStringLiteral("From the override"));

        // Used even when the file asked for does not exist.
        const Settings other = Settings::readConfigFile(m_dir.filePath(QStringLiteral("none.xml")),
                                                        QString(), Settings::Strict);
        QCOMPARE(other.version(), QStringLiteral("2.0"));
    }

    void missingNameNamesTheOverride()
    {
        QVERIFY(useOverride(QStringLiteral("noname")));
        try {
            Settings::readConfigFile(m_path, QString(), Settings::Relaxed);
            QFAIL("no error");
        } catch (const Korvex::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Missing or empty <Name> tag in :/overrideconfig.xml."));
        }
    }

    void readerErrorNamesThePathAskedFor()
    {
        QVERIFY(useOverride(QStringLiteral("malformed")));
        try {
            Settings::readConfigFile(m_path, QString(), Settings::Relaxed);
            QFAIL("no error");
        } catch (const Korvex::Error &error) {
            // A parse error carries the path passed in, although the malformed text came from the
            // override. Only the start is compared, as the line number and the parser's text
            // follow.
            QVERIFY2(error.message().startsWith(QStringLiteral("Error in %1, line ").arg(m_path)),
                     qPrintable(error.message()));
        }
    }
};

ORVAN_TEST_MAIN(tst_ConfigOverride)
#include "tst_configoverride.moc"
