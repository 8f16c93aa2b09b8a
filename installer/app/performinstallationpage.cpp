/*
 * Runs an install, update or uninstall from a wizard page and shows its progress.
 * PerformInstallationPage picks a core method by mode in entering() and calls it by name a little
 * later; the core's started and finished signals then start and stop the polling done by
 * PerformInstallationForm. The form reads percentage and label from the ProgressCoordinator on a
 * timer, while detail lines are pushed to it by signal and batched by LazyPlainTextEdit.
 * setUpWidgets() must come before any other call on the form, since it creates the widgets they
 * use. Whether the details are open decides if the wizard may move on by itself.
 */
#include "app/performinstallationpage.h"

#include "core/progresscoordinator.h"
#include "foundation/loggingutils.h"
#include "registry/registry.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

// -- LazyPlainTextEdit -------------------------------------------------------

LazyPlainTextEdit::LazyPlainTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

// Collects the text and leaves the drawing to timerEvent(), so a burst of lines costs one update
// per 20 ms or so instead of one each. While the widget is hidden no timer is started: the text
// waits in the cache until setVisible(true) starts one.
void LazyPlainTextEdit::append(const QString &text)
{
    m_cachedOutput.append(text + QLatin1Char('\n'));
    if (isVisible() && m_timerId == 0)
        m_timerId = startTimer(20, Qt::CoarseTimer);
}

void LazyPlainTextEdit::clear()
{
    // A running timer means text is still waiting; it is dropped too, or it would reappear just
    // after the clear.
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
        m_cachedOutput.clear();
    }
    QPlainTextEdit::clear();
}

// Any pending timer is stopped first so that at most one runs. Hiding keeps the cached text, and
// showing starts a timer even with an empty cache, which timerEvent() then ignores.
void LazyPlainTextEdit::setVisible(bool visible)
{
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (visible)
        m_timerId = startTimer(20, Qt::CoarseTimer);
    QPlainTextEdit::setVisible(visible);
    scrollToEnd(false);
}

void LazyPlainTextEdit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return;
    // Qt timers repeat, so it is killed to make it fire once. The zero id also tells append() that
    // it may start the next one.
    killTimer(m_timerId);
    m_timerId = 0;
    // append() ends each entry with a newline, while appendPlainText() starts a new paragraph by
    // itself. Adding "a" and "b" gives "a\nb\n"; without the last character it shows as two lines,
    // with no blank one after them. On an empty cache chop() does nothing.
    m_cachedOutput.chop(1);
    if (!m_cachedOutput.isEmpty()) {
        appendPlainText(m_cachedOutput);
        scrollToEnd(false);
        horizontalScrollBar()->setValue(0);
        m_cachedOutput.clear();
    }
}

// Without force the view follows new text only while the cursor is at the end, so a reader who has
// clicked further up keeps the place. With force it jumps to the end regardless.
void LazyPlainTextEdit::scrollToEnd(bool force)
{
    QTextCursor cursor = textCursor();
    if (!force && !cursor.atEnd())
        return;
    const Qt::ScrollBarPolicy policy = horizontalScrollBarPolicy();
    // With the horizontal bar forced on, ensureCursorVisible() works with the smaller viewport, so
    // the last line does not end up behind a bar that appears afterwards. The former policy is put
    // back below.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    setHorizontalScrollBarPolicy(policy);
}

namespace Korvex {

namespace {

// One text for the whole process, not one per form. It starts empty, so updateProgress() leaves
// the label alone until the coordinator gives a text that is not empty.
QString &lastLabelText()
{
    static QString text;
    return text;
}

} // namespace

// -- PerformInstallationForm -------------------------------------------------

PerformInstallationForm::PerformInstallationForm(QObject *parent)
    : QObject(parent)
{
}

// Builds the widgets as children of the given widget, not of the form, and connects them to the
// form's slots. Call it once, before any other method here.
void PerformInstallationForm::setUpWidgets(QWidget *widget, bool spacious)
{
    auto *base = new QVBoxLayout(widget);
    base->setObjectName(QStringLiteral("BaseLayout"));
    if (spacious) {
        base->setContentsMargins(20, 20, 20, 20);
        base->setSpacing(20);
    }
    auto *top = new QVBoxLayout;
    top->setObjectName(QStringLiteral("TopLayout"));
    m_progressBar = new QProgressBar(widget);
    m_progressBar->setRange(0, 100);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    top->addWidget(m_progressBar);
    m_progressLabel = new QLabel(widget);
    m_progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    m_progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    top->addWidget(m_progressLabel);
    m_downloadStatus = new QLabel(widget);
    m_downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    m_downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    top->addWidget(m_downloadStatus);
    m_detailsButton = new QPushButton(tr("&Show Details"), widget);
    m_detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    m_detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    top->addWidget(m_detailsButton);

    auto *bottom = new QVBoxLayout;
    bottom->setObjectName(QStringLiteral("BottomLayout"));
    bottom->addStretch();
    m_detailsBrowser = new LazyPlainTextEdit(widget);
    m_detailsBrowser->setReadOnly(true);
    m_detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    m_detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    m_detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    bottom->addWidget(m_detailsBrowser);
    // Index 0 is the stretch item added above and index 1 the browser, so the factor 10 goes to
    // the browser, which takes the spare height while it is shown.
    bottom->setStretch(1, 10);
    base->addLayout(top);
    base->addLayout(bottom);

    m_updateTimer = new QTimer(widget);
    // The timer is only prepared here; startProgressPolling() starts it, so nothing is polled
    // before a run.
    m_updateTimer->setInterval(30);
    connect(m_detailsButton, &QPushButton::clicked, this, &PerformInstallationForm::toggleDetails);
    connect(m_updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);
    // The coordinator's download status arrives once it offers one.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // The signal is looked up at run time and connected by its text, so a coordinator without it
    // still compiles and simply leaves the status label empty.
    if (coordinator->metaObject()->indexOfSignal("downloadStatusChanged(QString)") >= 0) {
        connect(coordinator, SIGNAL(downloadStatusChanged(QString)), this,
                SLOT(onDownloadStatusChanged(QString)));
    }
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    m_detailsBrowser->append(details);
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // The coordinator's progress is a fraction and the bar runs from 0 to 100: 0.426 becomes 42.6
    // and is rounded to 43.
    m_progressBar->setValue(qRound(coordinator->progress() * 100));

    QString label;
    // Also found by name at run time. If there is no such method the label stays an empty string
    // and only the bar moves.
    if (coordinator->metaObject()->indexOfMethod("labelText()") >= 0)
        QMetaObject::invokeMethod(coordinator, "labelText", Q_RETURN_ARG(QString, label));
    // This runs every 30 ms, so an unchanged text returns before the eliding and repainting.
    if (label == lastLabelText())
        return;
    lastLabelText() = label;
    m_progressLabel->setText(m_progressLabel->fontMetrics().elidedText(
        label, Qt::ElideRight, m_progressLabel->width()));
}

void PerformInstallationForm::toggleDetails()
{
    // Read before the change: the button text and the new state are both derived from the old
    // visibility. The signal goes out last, so that a listener calling detailsVisible() sees the
    // new state.
    const bool visible = detailsVisible();
    m_detailsButton->setText(visible ? tr("&Show Details") : tr("&Hide Details"));
    m_detailsBrowser->setVisible(!visible);
    emit showDetailsChanged();
}

void PerformInstallationForm::clearDetailsBrowser()
{
    m_detailsBrowser->clear();
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    m_downloadStatus->setText(m_downloadStatus->fontMetrics().elidedText(
        status, Qt::ElideRight, m_downloadStatus->width()));
}

void PerformInstallationForm::noDetails()
{
    m_detailsButton->setVisible(false);
    m_detailsBrowser->setVisible(false);
}

void PerformInstallationForm::startProgressPolling()
{
    m_updateTimer->start();
    // Updates at once instead of waiting 30 ms for the first timeout.
    updateProgress();
}

void PerformInstallationForm::stopProgressPolling()
{
    m_updateTimer->stop();
    // A last update after the timer has stopped, so that the bar shows the final value and not the
    // one from the last timeout.
    updateProgress();
}

// Puts the details back to closed, with the button usable again after installationFinished() may
// have disabled it. showDetailsChanged() is not emitted, so entering() has to set the page switch
// itself.
void PerformInstallationForm::enableDetailsToggle()
{
    m_detailsButton->setEnabled(true);
    m_detailsButton->setText(tr("&Show Details"));
    m_detailsBrowser->setVisible(false);
}

bool PerformInstallationForm::detailsVisible() const
{
    return m_detailsBrowser->isVisible();
}

void PerformInstallationForm::scrollDetailsToEnd()
{
    m_detailsBrowser->scrollToEnd(true);
}

void PerformInstallationForm::setDetailsToggleEnabled(bool enable)
{
    m_detailsButton->setEnabled(enable);
}

void PerformInstallationForm::setDetailsToggleVisible(bool visible)
{
    m_detailsButton->setVisible(visible);
}

// -- PerformInstallationPage -------------------------------------------------

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("PerformInstallationPage"));
    // Comes before the connections below, whose slots use the widgets created here.
    m_performInstallationForm->setUpWidgets(this, core->isCustomInstaller());
    if (core->noDetails())
        m_performInstallationForm->noDetails();

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(coordinator, &ProgressCoordinator::detailTextChanged, m_performInstallationForm,
            &PerformInstallationForm::appendProgressDetails);
    // Connected by text for the same reason as in the form: the signal is optional and is looked
    // up first.
    if (coordinator->metaObject()->indexOfSignal("detailTextResetNeeded()") >= 0) {
        connect(coordinator, SIGNAL(detailTextResetNeeded()), m_performInstallationForm,
                SLOT(clearDetailsBrowser()));
    }
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged, this,
            &PerformInstallationPage::toggleDetailsWereChanged);
    connect(core, &PackageManagerCore::installationStarted, this,
            &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this,
            &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted, this,
            &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
            &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this,
            &PerformInstallationPage::setTitleMessage);
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled, core,
            &PackageManagerCore::setAutomatedPageSwitchEnabled);
    if (!core->noDetails())
        m_performInstallationForm->setDetailsToggleVisible(true);
    // On a commit page QWizard shows the Commit button in place of Next, and the user cannot go
    // back once it has been left. That is why the button texts here are set on CommitButton.
    setCommitPage(true);
}

PerformInstallationPage::~PerformInstallationPage() = default;

QString PerformInstallationPage::journeyKey()
{
    return QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Telvar\\Orvan");
}

// Chooses button text, title and core method by mode, then schedules the run instead of starting
// it, so the wizard can finish showing the page. The uninstaller is tested first, then the
// maintainer, and anything else counts as an installation.
void PerformInstallationPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    // Keeps the user from moving on during the run; installationFinished() sets it to true when
    // the details are open.
    setPageComplete(false);
    if (core->isUninstaller()) {
        setWizardButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setTitleMessage(tr("Uninstalling %1").arg(productName()));
        m_runSlot = "runUninstaller";
    } else if (core->isMaintainer()) {
        setWizardButtonText(QWizard::CommitButton, tr("&Update"));
        setTitleMessage(tr("Updating components of %1").arg(productName()));
        m_runSlot = "runPackageUpdater";
    } else {
        setWizardButtonText(QWizard::CommitButton, tr("&Install"));
        setTitleMessage(tr("Installing %1").arg(productName()));
        m_runSlot = "runInstaller";
    }
    // Set before the run is scheduled, so it already holds during the 30 ms wait;
    // installationFinished() clears it.
    m_running = true;
    QTimer::singleShot(30, this, &PerformInstallationPage::runNamedSlot);

    if (!core->noDetails())
        m_performInstallationForm->enableDetailsToggle();
    // Must come before the toggle below: opening the details sends the opposite value through
    // toggleDetailsWereChanged(), and that one has to win in verbose mode.
    emit setAutomatedPageSwitchEnabled(true);
    if (isVerbose() && !core->noDetails())
        m_performInstallationForm->toggleDetails();
}

void PerformInstallationPage::runNamedSlot()
{
    // The run begins once the page's control-script callback has returned:
    // a callback that cancels must find nothing installed yet.
    if (PackageManagerGui *window = gui(); window && window->isInPageCallback()) {
        // Checks again every 30 ms until the callback is over, instead of blocking the event loop
        // the callback may need.
        QTimer::singleShot(30, this, &PerformInstallationPage::runNamedSlot);
        return;
    }
    PackageManagerCore *core = packageManagerCore();
    // Canceled before the run began (the page's callback may cancel at
    // once): nothing is started, and the page ends as the run would.
    if (core->status() == PackageManagerCore::Canceled) {
        if (m_runSlot == "runUninstaller")
            emit core->uninstallationFinished();
        else
            emit core->installationFinished();
        return;
    }
    // Receives the return value because invokeMethod() is told to expect a bool. The value is not
    // evaluated here; the end of the run is reported by the core's finished signals.
    bool result = false;
    Q_UNUSED(result)
    if (core->metaObject()->indexOfMethod(QByteArray(m_runSlot + "()").constData()) < 0
        || !QMetaObject::invokeMethod(core, m_runSlot.constData(), Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, result))) {
        // Without its run the page would wait for ever: end it as a failed run.
        core->failMissingRun(QString::fromLatin1(m_runSlot));
    }
}

// Undoes the text set in entering(), since the wizard's buttons are shared by its pages.
void PerformInstallationPage::leaving()
{
    restoreWizardButtonText(QWizard::CommitButton);
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setPageTitle(title);
}

void PerformInstallationPage::installationStarted()
{
    m_performInstallationForm->startProgressPolling();
}

// Ends the page for installs and updates, and for uninstalls through uninstallationFinished(). It
// stops the polling, records the journey id under the current user's registry key, and completes
// the page only if the details are open.
void PerformInstallationPage::installationFinished()
{
    m_running = false;
    m_performInstallationForm->stopProgressPolling();
    qDebug().noquote()
        << "framework | PerformInstallationPage::installationFinished | Storing JourneyId to "
           "registry";
    // Without a journey the launcher keeps what an earlier run recorded.
    const QUuid journey = journeyId();
    if (!journey.isNull()) {
        // Stored as plain text without the braces QUuid adds by default, so readers of the value
        // get the 36-character form.
        Platform::Registry::setValue(journeyKey(), QStringLiteral("InstallerJourneyId"),
                                     journey.toString(QUuid::WithoutBraces));
    }
    qDebug().noquote()
        << "framework | PerformInstallationPage::installationFinished | JourneyId stored to "
           "registry";

    // With the details open the automatic page switch is off, so the user needs a working button
    // to go on: the page is completed and the commit button takes the text of Next. The toggle is
    // disabled, so the details cannot be closed and the switch turned on again at this point.
    if (m_performInstallationForm->detailsVisible()) {
        m_performInstallationForm->scrollDetailsToEnd();
        m_performInstallationForm->setDetailsToggleEnabled(false);
        setPageComplete(true);
        if (PackageManagerGui *window = gui())
            setWizardButtonText(QWizard::CommitButton,
                                window->defaultButtonText(QWizard::NextButton));
    }
}

void PerformInstallationPage::uninstallationStarted()
{
    m_performInstallationForm->startProgressPolling();
    // Cancel is disabled for an uninstall only; installationStarted() leaves it as it is.
    // wizardButton() may give null, hence the test.
    if (QAbstractButton *cancel = wizardButton(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PerformInstallationPage::uninstallationFinished()
{
    // Shares the whole ending with an installation, including the storing of the journey id.
    installationFinished();
    if (QAbstractButton *cancel = wizardButton(QWizard::CancelButton))
        cancel->setEnabled(false);
}

// Open details hold the wizard on this page so the log can be read; closing them lets it move on
// by itself again. The signal is connected to the core's setter of the same name.
void PerformInstallationPage::toggleDetailsWereChanged()
{
    emit setAutomatedPageSwitchEnabled(!m_performInstallationForm->detailsVisible());
}

} // namespace Korvex
