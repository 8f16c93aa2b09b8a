/*
 * Drives four network checks from buttons and writes their reports into one read-only text box.
 * The constructor collects the distinct host names from the launcher's URLs; the basic, traceroute
 * and SSL checks walk that list, while the download test fetches two fixed files. Each check calls
 * startOperation, waits in nested event loops through waitForEvents, and ends with
 * finishOperation. The start buttons are disabled in between, so a click can't start a second
 * check inside the first, and Cancel sets a flag that the loops look at.
 */
#include "ui/diagnosenetworkdialog.h"

#include "content/servermanager.h"
#include "core/formatting.h"
#include "core/settings.h"
#include "core/task.h"
#include "net/downloader.h"
#include "net/sslconnector.h"
#include "process/systemprogram.h"
#include "telemetry/logging.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopedPointer>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDecoder>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// How often a waiting check wakes up to look at the cancel flag and the
// download progress.
const int wakeIntervalMs = 100;
// Percentages are printed at least this far apart, so a long download doesn't flood the output.
const qint64 progressIntervalMs = 3000;

const char smallTestFile[] = "Sunfall_2560x1440.jpg";
// The sizes, in bytes, go into the speed calculation as they are, whatever has arrived, so they
// must match the files on the server.
const qint64 smallTestFileSize = 529375;
const char largeTestFile[] = "intro.webm";
const qint64 largeTestFileSize = 51542599;

QString hostOf(const QString &url)
{
    return QUrl(url).host();
}

} // namespace

DiagnoseNetworkDialog::DiagnoseNetworkDialog()
    : QDialog(nullptr)
{
    qInfo() << "DiagnoseNetworkDialog dialog opened";
    // Look-up answers reach the slot through a queued connection, which can copy its argument only
    // when the type is registered.
    qRegisterMetaType<QHostInfo>("QHostInfo");
    setWindowTitle(tr("Network diagnostics - Orvan Launcher"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setMinimumWidth(600);
    keepFittingLayout(this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Use this dialog to help diagnose possible network problems."), this));
    m_output = new QPlainTextEdit(this);
    m_output->setReadOnly(true);
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_output);

    auto *buttons = new QHBoxLayout;
    m_basicButton = new QPushButton(tr("Basic"), this);
    m_tracerouteButton = new QPushButton(tr("Traceroute"), this);
    m_downloadTestButton = new QPushButton(tr("Download test"), this);
    m_sslButton = new QPushButton(tr("SSL"), this);
    m_closeButton = new QPushButton(tr("Close"), this);
    for (QPushButton *button : { m_basicButton, m_tracerouteButton, m_downloadTestButton, m_sslButton, m_closeButton })
        buttons->addWidget(button);
    layout->addLayout(buttons);
    connect(m_basicButton, &QPushButton::clicked, this, &DiagnoseNetworkDialog::runBasicDiagnostics);
    connect(m_tracerouteButton, &QPushButton::clicked, this, &DiagnoseNetworkDialog::runTracerouteDiagnostics);
    connect(m_downloadTestButton, &QPushButton::clicked, this, &DiagnoseNetworkDialog::runDownloadTest);
    connect(m_sslButton, &QPushButton::clicked, this, &DiagnoseNetworkDialog::runSslDiagnostics);
    connect(m_closeButton, &QPushButton::clicked, this, &DiagnoseNetworkDialog::onCloseClicked);

    m_wakeTimer = new QTimer(this);
    m_wakeTimer->setInterval(wakeIntervalMs);

    Settings *settings = Settings::instance();
    QStringList urls{ Settings::launcherApiUrl(QString()), Settings::versionFilesBaseUrl(),
                      Settings::binariesBaseUrl(), Settings::resourcesBaseUrl() };
    for (const QString &key : settings->enabledServers()) {
        if (ServerManager *server = settings->serverManager(key))
            urls.append(server->buildInfoUrl());
    }
    // Several URLs may share a host; it is kept once, in the order first met. A URL from which no
    // host can be read adds nothing.
    for (const QString &url : qAsConst(urls)) {
        const QString host = hostOf(url);
        if (!host.isEmpty() && !m_hosts.contains(host))
            m_hosts.append(host);
    }

    removeWindowDropShadow(this);
}

DiagnoseNetworkDialog::~DiagnoseNetworkDialog() = default;

void DiagnoseNetworkDialog::closeEvent(QCloseEvent *event)
{
    qInfo() << "DiagnoseNetworkDialog dialog closed";
    QDialog::closeEvent(event);
}

// The caller takes ownership. A subclass can supply another task here, and downloadFile treats
// null as a failed download.
Task *DiagnoseNetworkDialog::createDownloader(const QUrl &url)
{
    return new Downloader(url);
}

void DiagnoseNetworkDialog::onCloseClicked()
{
    // While a check runs the button only sets the flag: the check is still on the call stack below
    // this slot and has to unwind by itself. Once it has, the same button closes the window.
    if (m_running) {
        m_cancelled = true;
        append(tr("Operation cancelled"));
    } else {
        close();
    }
}

void DiagnoseNetworkDialog::append(const QString &text)
{
    m_output->appendPlainText(text);
}

// Must come before a check's first waitForEvents: it clears the flag left by an earlier cancel and
// starts the timer that keeps the wait from sleeping on.
void DiagnoseNetworkDialog::startOperation()
{
    m_cancelled = false;
    m_running = true;
    m_closeButton->setText(tr("Cancel"));
    for (QPushButton *button : { m_basicButton, m_tracerouteButton, m_sslButton, m_downloadTestButton })
        button->setEnabled(false);
    m_wakeTimer->start();
}

// Leaves m_cancelled as it is, because callers read it afterwards to decide whether to print their
// closing line.
void DiagnoseNetworkDialog::finishOperation()
{
    m_wakeTimer->stop();
    m_running = false;
    m_closeButton->setText(tr("Close"));
    for (QPushButton *button : { m_basicButton, m_tracerouteButton, m_sslButton, m_downloadTestButton })
        button->setEnabled(true);
}

void DiagnoseNetworkDialog::waitForEvents()
{
    // Blocks until there is something to handle. In a quiet spell the 100 ms timer supplies an
    // event, so the caller's loop looks at its conditions about ten times a second. Slots run
    // inside this call, so members and locals captured by reference may have changed when it
    // returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The flag is looked at between hosts only, so a step that waits has to watch it as well. With
// three hosts and a cancel during the second, the third is not started.
void DiagnoseNetworkDialog::runOnEachHost(void (DiagnoseNetworkDialog::*step)(const QString &))
{
    for (const QString &host : qAsConst(m_hosts)) {
        if (m_cancelled)
            break;
        (this->*step)(host);
    }
}

// ---- basic: look-ups and ping ----------------------------------------------

void DiagnoseNetworkDialog::runBasicDiagnostics()
{
    append(tr("Starting basic diagnostics\n"));
    startOperation();

    append(tr("Looking up hosts:"));
    for (const QString &host : qAsConst(m_hosts))
        append(host);
    append(QString());

    m_pendingLookups.clear();
    m_lookupHosts.clear();
    for (const QString &host : qAsConst(m_hosts)) {
        // The look-ups run side by side and may answer in a different order, hence the ids.
        // Answers are delivered once events are processed, so each id is stored before its answer
        // can be handled.
        const int id = QHostInfo::lookupHost(host, this, SLOT(lookedUp(QHostInfo)));
        m_pendingLookups.append(id);
        m_lookupHosts.insert(id, host);
    }
    // Every look-up answers, with addresses or an error.
    while (!m_pendingLookups.isEmpty())
        waitForEvents();
    append(tr("Host lookups done"));

    // A cancel doesn't cut the wait for the look-ups short; it takes effect here, where no host is
    // then pinged.
    runOnEachHost(&DiagnoseNetworkDialog::ping);

    finishOperation();
    if (!m_cancelled)
        append(tr("Basic diagnostics finished\n"));
}

void DiagnoseNetworkDialog::lookedUp(const QHostInfo &host)
{
    // Removing the id is what lets the wait in runBasicDiagnostics end, so it comes before the
    // early return for errors.
    m_pendingLookups.removeOne(host.lookupId());
    const QString name = m_lookupHosts.take(host.lookupId());
    const QString shown = name.isEmpty() ? host.hostName() : name;
    if (host.error() != QHostInfo::NoError) {
        append(tr("Host lookup for %1 failed: %2").arg(shown, host.errorString()));
        return;
    }
    append(tr("Host lookup for %1 returned:").arg(shown));
    for (const QHostAddress &address : host.addresses())
        append(address.toString());
    append(QString());
}

void DiagnoseNetworkDialog::ping(const QString &host)
{
    // Sends four echo requests; -n is the Windows option for the count.
    runProcess(QStringLiteral("ping"), { QStringLiteral("-n"), QStringLiteral("4"), host }, host);
}

// ---- traceroute ---------------------------------------------------------------

void DiagnoseNetworkDialog::runTracerouteDiagnostics()
{
    append(tr("Starting traceroute diagnostics - this may take several minutes\n"));
    startOperation();
    runOnEachHost(&DiagnoseNetworkDialog::traceroute);
    finishOperation();
    if (!m_cancelled)
        append(tr("Traceroute diagnostics finished\n"));
}

void DiagnoseNetworkDialog::traceroute(const QString &host)
{
    runProcess(QStringLiteral("tracert"), { host }, host);
}

// Runs one program to its end and shows its output as it comes. A program that can't be started
// falls back to NotRunning, so both wait loops end and the check goes on with the next host.
void DiagnoseNetworkDialog::runProcess(const QString &program, const QStringList &arguments, const QString &host)
{
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The tools write in the system's 8-bit encoding. One decoder for the
    // whole run keeps a character split between two reads whole.
    QTextCodec *codec = QTextCodec::codecForLocale();
    qDebug() << "Process output converted using" << codec->name();
    std::shared_ptr<QTextDecoder> decoder(codec->makeDecoder());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process, decoder] {
        const QString text = decoder->toUnicode(process->readAllStandardOutput());
        // The text is inserted at the end instead of appended, since appendPlainText would start a
        // new paragraph for each chunk and break a line where a read happened to stop. Setting the
        // cursor scrolls the view along.
        QTextCursor cursor = m_output->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        m_output->setTextCursor(cursor);
    });

    Platform::startSystemProgram(process, program, arguments, QIODevice::ReadWrite);
    append(tr("Starting %1 for %2\n").arg(program, host));

    while (!m_cancelled && process->state() == QProcess::Starting)
        waitForEvents();
    while (!m_cancelled && process->state() == QProcess::Running)
        waitForEvents();
    // A cancelled check leaves the program running: end it.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Lets the killed program end before its QProcess is deleted.
        process->waitForFinished();
    }
    delete process;
}

// ---- SSL ----------------------------------------------------------------------

void DiagnoseNetworkDialog::runSslDiagnostics()
{
    append(tr("Starting SSL diagnostics\n"));
    startOperation();
    runOnEachHost(&DiagnoseNetworkDialog::checkSsl);
    finishOperation();
    if (!m_cancelled)
        append(tr("SSL diagnostics finished\n"));
}

void DiagnoseNetworkDialog::checkSsl(const QString &host)
{
    // Declared before the connector, so it is still there when the connector is destroyed: the
    // lambda writes to it by reference.
    bool done = false;
    QScopedPointer<SslConnector> connector(new SslConnector);
    connect(connector.data(), &SslConnector::done, this, [&done] { done = true; });
    connector->connectToHost(host, SslConnector::diagnosticsPort());
    while (!done && !m_cancelled)
        waitForEvents();
    // Printed after a cancel too, so the report gathered up to then is shown.
    append(connector->output());
}

// ---- download test --------------------------------------------------------------

void DiagnoseNetworkDialog::runDownloadTest()
{
    append(tr("Starting download test\n"));
    startOperation();
    append(tr("Downloading small file\n"));
    downloadFile(Settings::binariesBaseUrl() + QLatin1String(smallTestFile), smallTestFileSize);
    if (!m_cancelled) {
        append(tr("Downloading large file\n"));
        downloadFile(Settings::binariesBaseUrl() + QLatin1String(largeTestFile), largeTestFileSize);
    }
    finishOperation();
}

void DiagnoseNetworkDialog::onDownloadProgress(float percentage, const QString &)
{
    // Only stored here; downloadFile prints it times 100, so 0.5 shows as 50%.
    m_downloadFraction = percentage;
}

void DiagnoseNetworkDialog::downloadFile(const QString &url, qint64 expectedSize)
{
    m_downloadFraction = 0.0f;
    // The task's signal sets this by reference. The task is declared after it and so is destroyed
    // first on each way out.
    bool finished = false;
    QScopedPointer<Task> downloader(createDownloader(QUrl(url)));
    if (downloader) {
        connect(downloader.data(), &Task::finished, this, [&finished] { finished = true; });
        connect(downloader.data(), SIGNAL(progressUpdate(float, QString)), this,
                SLOT(onDownloadProgress(float, QString)));
    }
    append(url + QLatin1Char('\n'));
    if (downloader)
        downloader->go();

    QElapsedTimer total;
    total.start();
    QElapsedTimer tick;
    tick.start();
    while (downloader && !finished && !m_cancelled) {
        waitForEvents();
        if (tick.elapsed() > progressIntervalMs) {
            append(QStringLiteral("%1%").arg(int(m_downloadFraction * 100)));
            tick.restart();
        }
    }
    // Tested before the error check, so a download stopped by the user isn't reported as failed;
    // onCloseClicked has already written its line.
    if (m_cancelled)
        return;
    if (!downloader || downloader->hasError()) {
        append(tr("Failed\n"));
        return;
    }
    // At least a millisecond: a download from a near server may take less,
    // and the rate must stay a finite number.
    const double seconds = qMax<qint64>(total.elapsed(), 1) / 1000.0;
    // For example, the small file's 529375 bytes in 500 ms give 0.5 seconds and a rate of 1058750
    // bytes per second.
    const qint64 rate = qint64(double(expectedSize) / seconds);
    append(tr("%1 downloaded in %2 seconds (%3/s)\n")
                   .arg(formatSize(expectedSize), QString::number(seconds, 'g', QLocale::FloatingPointShortest),
                        formatSize(rate)));
}
