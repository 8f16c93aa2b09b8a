/*
 * Declares the page shown while a run is under way, split into three parts. The page holds the
 * run's state and has slots for its start and end, the form holds the progress widgets, and the
 * log view collects the details text. The page reaches the widgets through its form, which signals
 * back with showDetailsChanged(). The form's widget pointers start as null, so setUpWidgets()
 * belongs before the calls that use them.
 */
#ifndef KORVEX_PERFORMINSTALLATIONPAGE_H
#define KORVEX_PERFORMINSTALLATIONPAGE_H

#include "app/packagemanagergui.h"

#include <QPlainTextEdit>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// A read-only log view that buffers appended lines and shows them in batches,
// at most every 20 ms and not at all while hidden.
class LazyPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LazyPlainTextEdit)

public:
    explicit LazyPlainTextEdit(QWidget *parent = nullptr);

    void scrollToEnd(bool force);
    QString pendingText() const { return m_cachedOutput; }

public Q_SLOTS:
    void append(const QString &text);
    // Hides the base class's clear(), which is not virtual: a call through a QPlainTextEdit
    // pointer does not come here.
    virtual void clear();
    // show() and hide() go through this virtual too, so the override sees them as well.
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // Starts at zero, which startTimer() returns only on failure, so it cannot be taken for a live
    // timer.
    int m_timerId = 0;
    QString m_cachedOutput;
};

namespace Korvex {

// The widgets of the perform page.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    explicit PerformInstallationForm(QObject *parent);

    void setUpWidgets(QWidget *widget, bool spacious);
    void startProgressPolling();
    void stopProgressPolling();
    void enableDetailsToggle();
    bool detailsVisible() const;
    void scrollDetailsToEnd();
    void setDetailsToggleEnabled(bool enable);
    void setDetailsToggleVisible(bool visible);

Q_SIGNALS:
    void showDetailsChanged();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);
    void noDetails();

private:
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QPushButton *m_detailsButton = nullptr;
    LazyPlainTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
};

class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    // Stays true during a run as well; isBusy() is what tells the two states apart.
    bool isInterruptible() const override { return true; }
    // From the page's entry until its run has finished.
    bool isBusy() const override { return m_running; }
    void entering() override;
    void leaving() override;

    // The registry key the launcher reads the installation journey from.
    static QString journeyKey();

Q_SIGNALS:
    void setAutomatedPageSwitchEnabled(bool request);

public Q_SLOTS:
    void setTitleMessage(const QString &title);

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();
    void runNamedSlot();

private:
    PerformInstallationForm *m_performInstallationForm;
    QByteArray m_runSlot;
    bool m_running = false;
};

} // namespace Korvex

#endif // KORVEX_PERFORMINSTALLATIONPAGE_H
