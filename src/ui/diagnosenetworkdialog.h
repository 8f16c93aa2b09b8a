#ifndef LAUNCHER_DIAGNOSENETWORKDIALOG_H
#define LAUNCHER_DIAGNOSENETWORKDIALOG_H

#include <QDialog>
#include <QHash>
#include <QHostInfo>
#include <QList>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;
class QTimer;
class QUrl;
class Task;

// Runs network checks against the hosts the launcher talks to and shows what
// they report: name look-ups and ping, traceroute, two timed downloads from
// the binaries server, and a TLS handshake report per host. Everything runs
// on the GUI thread; each check processes events while it waits, so the
// dialog stays responsive and Cancel stops it at its next step.
class DiagnoseNetworkDialog : public QDialog
{
    Q_OBJECT
public:
    DiagnoseNetworkDialog();
    ~DiagnoseNetworkDialog() override;

    QStringList hosts() const { return m_hosts; }
    bool isRunning() const { return m_running; }

public slots:
    void runBasicDiagnostics();
    void runTracerouteDiagnostics();
    void runDownloadTest();
    void runSslDiagnostics();

protected:
    void closeEvent(QCloseEvent *event) override;
    // The download of one test file; null when none can be made.
    virtual Task *createDownloader(const QUrl &url);

private slots:
    void lookedUp(const QHostInfo &host);
    void onCloseClicked();
    void onDownloadProgress(float percentage, const QString &msg);

private:
    void append(const QString &text);
    void startOperation();
    void finishOperation();
    // Waits for the next event (a timer wakes the loop while a check runs).
    void waitForEvents();

    // The step for every host, until the check is cancelled.
    void runOnEachHost(void (DiagnoseNetworkDialog::*step)(const QString &));
    void ping(const QString &host);
    void traceroute(const QString &host);
    void checkSsl(const QString &host);
    void downloadFile(const QString &url, qint64 expectedSize);
    void runProcess(const QString &program, const QStringList &arguments, const QString &host);

    QPlainTextEdit *m_output = nullptr;
    QPushButton *m_basicButton = nullptr;
    QPushButton *m_tracerouteButton = nullptr;
    QPushButton *m_sslButton = nullptr;
    QPushButton *m_downloadTestButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QTimer *m_wakeTimer = nullptr;
    QStringList m_hosts;
    QList<int> m_pendingLookups;
    // The host each look-up was asked for: an address is looked up in
    // reverse, and its answer carries the name found, not the address.
    QHash<int, QString> m_lookupHosts;
    float m_downloadFraction = 0.0f;
    bool m_cancelled = false;
    bool m_running = false;
};

#endif // LAUNCHER_DIAGNOSENETWORKDIALOG_H
