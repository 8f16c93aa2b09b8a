/*
 * Sets up what a web engine test needs and runs the HTTPS server it talks to. prepareEnvironment()
 * creates the certificates under HOME before the application exists; trustTestCa() and Peer read
 * them from the same folder later, so HOME must stay the same throughout. Peer starts the server,
 * learns its ports from the first line of its output and then exchanges files with it in a state
 * folder: tests write state there and read back the recorded calls. writeEdition() points the
 * launcher at such addresses, and the macro at the end puts the start-up steps in order.
 */
#ifndef LAUNCHER_TEST_WEBUITEST_H
#define LAUNCHER_TEST_WEBUITEST_H

#include "common/orvantest.h"

#include "core/editionconfig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <cstdlib>
#include <unistd.h>

// The loopback web UI server (tests/peers/webui_server.py) with its test CA,
// trusted by Qt's network through the default configuration and by the web
// engine through an NSS store in the test HOME.
namespace WebUiTest {

inline QString certsFolder()
{
    return qEnvironmentVariable("HOME") + QStringLiteral("/certs");
}

inline QString serverScript()
{
    return OrvanTest::sourcePath(QStringLiteral("tests/peers/webui_server.py"));
}

// Before the application object: the web engine's headless needs and the
// CA in the NSS store that Chromium reads at its first TLS connection.
inline void prepareEnvironment()
{
    qputenv("QT_QUICK_BACKEND", "software");
    // Chromium refuses to start its sandbox as root, as in many containers.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
    const QByteArray certs = QFile::encodeName(certsFolder());
    const QByteArray nss = QFile::encodeName(qEnvironmentVariable("HOME") + QStringLiteral("/.pki/nssdb"));
    // certutil -N expects the folder of the new database to exist.
    QDir().mkpath(QString::fromLocal8Bit(nss));
    const QByteArray make = "python3 '" + QFile::encodeName(serverScript()) + "' --certs '" + certs + "' --make-certs";
    const QByteArray create = "certutil -N -d 'sql:" + nss + "' --empty-password >/dev/null 2>&1";
    const QByteArray add = "certutil -A -d 'sql:" + nss + "' -n orvan-test-ca -t C,, -i '" + certs + "/ca.pem'";
    // The order counts, and || stops at the first failure: the script writes the ca.pem that the
    // last command imports, and the import needs the database made by the second. qFatal ends the
    // program, since no test could connect without them.
    if (std::system(make.constData()) != 0 || std::system(create.constData()) != 0
        || std::system(add.constData()) != 0)
        qFatal("cannot prepare the test certificates (python3, openssl, certutil)");
    // Qt WebEngine needs shared contexts, and the attribute takes effect only if set before the
    // application object is built.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Qt's own network trusts the test CA, as the launcher's test-only setting does.
inline void trustTestCa()
{
    // defaultConfiguration() returns a copy, so the added certificate counts only once the copy is
    // set back. A missing ca.pem gives an empty list and no error here.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(certsFolder() + QStringLiteral("/ca.pem")));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

class Peer
{
public:
    Peer()
    {
        m_state = qEnvironmentVariable("HOME") + QStringLiteral("/webstate");
        QDir().mkpath(m_state);
        // The server's error output appears in the test's own, while standard output stays
        // readable for the line with the ports.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        { serverScript(), QStringLiteral("--certs"), certsFolder(), QStringLiteral("--root"),
                          OrvanTest::sourcePath(QStringLiteral("demo/webui")), QStringLiteral("--state"), m_state });
        // On a failed or slow start the ports stay 0, so a test should check isRunning() before it
        // uses the peer.
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(20000))
            return;
        const QJsonObject ports = QJsonDocument::fromJson(m_process.readLine()).object();
        main = ports.value(QStringLiteral("main")).toInt();
        second = ports.value(QStringLiteral("second")).toInt();
        untrusted = ports.value(QStringLiteral("untrusted")).toInt();
    }
    ~Peer()
    {
        // The end of its standard input is the server's signal to stop. It is killed only if it is
        // still there after five seconds, and waited for again so that QProcess is not destroyed
        // with a running child.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Tells whether the start succeeded; a server that ends later still counts as running.
    bool isRunning() const { return main > 0; }
    // Without a scheme, the form that launcherWebHost takes in the edition; base() gives the full
    // https address for one of the ports.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(main); }
    QString base(int port) const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }
    QString statePath(const QString &name) const { return m_state + QLatin1Char('/') + name; }
    void writeState(const QString &name, const QByteArray &data) const { OrvanTest::writeFile(statePath(name), data); }
    void removeState(const QString &name) const { QFile::remove(statePath(name)); }

    QList<QJsonObject> lines(const QString &name) const
    {
        // Read anew at each call, so the result holds what has been written so far; a file not yet
        // there gives an empty list.
        QList<QJsonObject> result;
        QFile file(statePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.atEnd()) {
                const QByteArray line = file.readLine().trimmed();
                if (!line.isEmpty())
                    result.append(QJsonDocument::fromJson(line).object());
            }
        }
        return result;
    }
    // The calls the demo page recorded, in call order.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> result = lines(QStringLiteral("record.jsonl"));
        // Sorted by port, then by seq within a port: 4002/1, 4001/2, 4001/1 becomes 4001/1,
        // 4001/2, 4002/1. Call order thus holds within one port, not between ports. Equal entries
        // keep their order in the file, and a missing number counts as 0.
        std::stable_sort(result.begin(), result.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QStringLiteral("port")).toInt() < b.value(QStringLiteral("port")).toInt()
                    || (a.value(QStringLiteral("port")).toInt() == b.value(QStringLiteral("port")).toInt()
                        && a.value(QStringLiteral("seq")).toInt() < b.value(QStringLiteral("seq")).toInt());
        });
        return result;
    }
    QList<QJsonObject> recordsOf(const QString &fn) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &r : records()) {
            if (r.value(QStringLiteral("fn")).toString() == fn)
                result.append(r);
        }
        return result;
    }
    QStringList recordedNames() const
    {
        QStringList names;
        for (const QJsonObject &r : records())
            names.append(r.value(QStringLiteral("fn")).toString());
        return names;
    }
    void clearRecords() const
    {
        // Deleting is enough, because lines() treats a missing file as empty.
        QFile::remove(statePath(QStringLiteral("record.jsonl")));
        QFile::remove(statePath(QStringLiteral("requests.jsonl")));
    }

    int main = 0;
    int second = 0;
    int untrusted = 0;

private:
    QString m_state;
    QProcess m_process;
};

// Points the launcher's web host (and more) at the peer.
inline void writeEdition(const QJsonObject &extra)
{
    // The telemetry default comes first so that extra can override it: insert() replaces the value
    // of an existing key. The object is built afresh, so keys from an earlier call must be passed
    // again.
    QJsonObject edition{ { "telemetryGatewayHost", "127.0.0.1:9" } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        edition.insert(it.key(), it.value());
    OrvanTest::writeFile(qEnvironmentVariable("ORVAN_EDITION_CONFIG"), QJsonDocument(edition).toJson());
    // Must follow the write, as it is the new file that has to be loaded.
    EditionConfig::reload();
}

} // namespace WebUiTest

// The order of the locals matters: the sandbox comes first because prepareEnvironment() works
// under its HOME, and the environment must be ready before QApplication. Destruction runs
// backwards, so the test object goes before the application and the sandbox last.
#define ORVAN_WEBENGINE_TEST_MAIN(TestObject)                              \
    int main(int argc, char *argv[])                                       \
    {                                                                      \
        OrvanTest::Sandbox sandbox;                                        \
        WebUiTest::prepareEnvironment();                                   \
        QApplication app(argc, argv);                                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);                           \
        TestObject tc;                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                         \
        return ORVAN_TEST_EXEC(tc, argc, argv);                            \
    }

#endif // LAUNCHER_TEST_WEBUITEST_H
