#ifndef LAUNCHER_TEST_XVFB_H
#define LAUNCHER_TEST_XVFB_H

#include <QProcess>
#include <QString>

// A display of our own for the tests that need one.
class Xvfb
{
public:
    ~Xvfb()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // screen: width x height x depth.
    bool start(const QString &screen = QStringLiteral("640x480x24"))
    {
        // -displayfd picks a free display number and writes it to stdout.
        m_process.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                  QStringLiteral("-screen"), QStringLiteral("0"), screen,
                                                  // Open to the next client when the last one has gone.
                                                  QStringLiteral("-noreset") });
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(20000))
                return false;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(m_process.readLine()).trimmed();
        return true;
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

#endif // LAUNCHER_TEST_XVFB_H
