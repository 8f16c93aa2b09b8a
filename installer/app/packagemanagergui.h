#ifndef KORVEX_PACKAGEMANAGERGUI_H
#define KORVEX_PACKAGEMANAGERGUI_H

#include "core/packagemanagercore.h"

#include <QJSValue>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWizard>
#include <QWizardPage>

namespace Korvex {

class Component;
class PackageManagerPage;

// The installer's wizard window: one per process, handed to the core as the
// scripts' GUI object. Scripts reach it as "gui".
class PackageManagerGui : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerGui)

public:
    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override;

    void loadControlScript(const QString &path);
    void executeControlScript(const QString &name);
    // True while the control script's callback for the page just entered
    // runs; its operations wait in local event loops, where timers fire.
    bool isInPageCallback() const { return m_inPageCallback; }

    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);
    void arrangeButtons();

    Q_INVOKABLE QWidget *pageById(int id) const;
    Q_INVOKABLE QWidget *pageByObjectName(const QString &name) const;
    Q_INVOKABLE QWidget *pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QWidget *currentPageWidget() const;
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);
    Q_INVOKABLE void setSilent(bool silent);
    Q_INVOKABLE bool silent() const;

    PackageManagerCore *core() const { return m_core; }
    static QString buttonTypeName(int wizardButton);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    void reject() override;
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);
    void setMaxSize();

protected Q_SLOTS:
    void wizardPageInsertionRequested(QWidget *widget,
        Korvex::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Korvex::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
public Q_SLOTS:
    void wizardPageVisibilityChangeRequested(bool visible, int page);
protected Q_SLOTS:
    void setValidatorForCustomPageRequested(Korvex::Component *component, const QString &name,
        const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

private Q_SLOTS:
    void onLanguageChanged();
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void currentPageChanged(int newId);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool validateCurrentPage() override;

private:
    // In a run nobody can answer, a page that nothing moves on (no click on
    // its way, the page not at work) ends the run instead of waiting.
    void scheduleAnswerCheck();
    void deliverClick(const QPointer<QAbstractButton> &button);
    void checkPageAnswered(quint64 visit);
    void fitHeader();
    void growToFitPage();
    int mappedButton(int wizardButton) const;

    PackageManagerCore *m_core;
    int m_currentId = -1;
    bool m_modified = false;
    bool m_autoSwitchPage = true;
    bool m_showSettingsButton = false;
    bool m_silent = false;
    bool m_inPageCallback = false;
    bool m_closed = false;
    int m_pendingClicks = 0;
    quint64 m_visit = 0;       // counts the pages entered
    quint64 m_reportedVisit = 0;
    QString m_refusal;         // why the current page refused to go on
    QList<QPointer<QAbstractButton>> m_clicksBeforeShow;
    QMap<int, QWizardPage *> m_hiddenPages;
    QMap<int, QString> m_defaultButtonTexts;
    QJSValue m_controlScriptContext;
};

// The base of every wizard page.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core);

    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    virtual QPixmap logoPixmap() const;
    virtual QString productName() const;
    virtual QPixmap watermarkPixmap() const;
    virtual QPixmap bannerPixmap() const;
    virtual bool isInterruptible() const { return false; }
    // True while the page works towards the next one by itself.
    virtual bool isBusy() const { return false; }
    // Why the page cannot be left as it is, in plain text; empty when it
    // shows no reason.
    virtual QString refusalText() const { return QString(); }
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 0);
    virtual QWidget *findWidget(const QString &objectName) const;

    void setPageComplete(bool complete);
    void setPageTitle(const QString &title);
    void setPageSubTitle(const QString &subTitle);

    bool wantsSettingsButton() const { return m_needsSettingsButton; }
    void requestSettingsButton(bool request) { m_needsSettingsButton = request; }

    void setValidatorComponent(Component *component) { m_validatorComponent = component; }
    PackageManagerGui *gui() const { return qobject_cast<PackageManagerGui *>(wizard()); }
    PackageManagerCore *packageManagerCore() const { return m_core; }

    // Called by the wizard around page changes.
    virtual void entering() {}
    virtual void leaving() {}

Q_SIGNALS:
    void entered();
    void left();

protected:
    // The page's own button of the wizard, or null.
    QAbstractButton *wizardButton(QWizard::WizardButton which) const;
    void setWizardButtonText(QWizard::WizardButton which, const QString &text);
    void restoreWizardButtonText(QWizard::WizardButton which);
    // The page after LicenseCheck in the wizard, or -1.
    int pageAfterLicense() const;

private:
    bool m_complete = true;
    QString m_titleColor;
    bool m_needsSettingsButton = false;
    PackageManagerCore *m_core;
    Component *m_validatorComponent = nullptr;
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERGUI_H
