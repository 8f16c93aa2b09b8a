/*
 * Runs an installer wizard on top of QWizard and gives its pages their shared behaviour. Signals
 * from the core insert, remove, hide and reveal pages, while page changes go back to the core and
 * call a control script function named after the page. Clicks asked for by number are delivered by
 * timers and may wait until the window is shown. When the message box handler has nobody to ask, a
 * deferred check reports a page that nothing moves on; page changes, refusals, delivered clicks
 * and the show event all schedule it, and a visit counter ties each check to its page.
 */
#include "app/packagemanagergui.h"

#include "app/dynamicinstallerpage.h"
#include "components/component.h"
#include "components/scriptengine.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDebug>
#include <QDesktopWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringListModel>
#include <QTextDocumentFragment>
#include <QTimer>

namespace Korvex {

namespace {

ScriptEngine *controlEngine(PackageManagerCore *core)
{
    return ScriptEngine::controlScriptEngine(core);
}

ScriptEngine *componentEngine(PackageManagerCore *core)
{
    return ScriptEngine::componentScriptEngine(core);
}

} // namespace

// -- PackageManagerGui -------------------------------------------------------

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , m_core(core)
{
    const bool custom = core->isCustomInstaller();
    if (core->isInstaller()) {
        setWindowTitle(custom ? tr("Orvan Online Launcher Setup")
                              : tr("%1 Setup").arg(core->value(QStringLiteral("Title"))));
    } else {
        setWindowTitle(custom ? tr("Orvan Online Uninstaller")
                              : tr("Maintain %1").arg(core->value(QStringLiteral("Title"))));
    }
    // Only the context help bit is cleared; the other window flags stay as QWizard set them.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const Settings settings = core->settings();
    setWindowIcon(QIcon(settings.installerWindowIcon()));

    const QString style = settings.wizardStyle();
    // An empty setting keeps the style Qt picks for the platform, while a name that matches none
    // of the branches gives the modern style.
    if (!style.isEmpty()) {
        if (style == QLatin1String("Classic"))
            setWizardStyle(QWizard::ClassicStyle);
        else if (style == QLatin1String("Mac"))
            setWizardStyle(QWizard::MacStyle);
        else if (style == QLatin1String("Aero"))
            setWizardStyle(QWizard::AeroStyle);
        else
            setWizardStyle(QWizard::ModernStyle);
    }

    const QString styleSheetPath = settings.styleSheet();
    if (!styleSheetPath.isEmpty()) {
        QFile sheet(styleSheetPath);
        if (!sheet.exists()) {
            qWarning() << "A style sheet file is specified, but it does not exist.";
        } else if (!sheet.open(QIODevice::ReadOnly)) {
            qWarning() << "The specified style sheet file can not be opened.";
        } else {
            const QByteArray content = sheet.readAll();
            // The sheet ends at the first zero byte, if there is one: the bytes "a{}" followed by
            // zeros give an end of 3 and the text "a{}". Without a zero byte indexOf returns -1
            // and the whole file is used.
            const int end = content.indexOf('\0');
            setStyleSheet(QString::fromLatin1(end < 0 ? content : content.left(end)));
        }
    }

    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);
    if (core->noCancelButton())
        setOption(QWizard::NoCancelButton);
    // This has to follow the cancel option above, because arrangeButtons reads the options to
    // decide whether Cancel gets a slot.
    if (custom)
        arrangeButtons();

    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    // Queued, so the page switch runs from the event loop once the core's emitting code has
    // returned, not in the middle of it.
    connect(core, &PackageManagerCore::installationFinished, this,
            &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
            &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    // Direct connections run in the order they are made. With both objects in one thread, the new
    // page's entering() and its script callback therefore run before the core hears of the page
    // change.
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::currentPageChanged);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);
    if (QAbstractButton *finish = button(QWizard::FinishButton)) {
        connect(finish, &QAbstractButton::clicked, this, &PackageManagerGui::finishButtonClicked);
        connect(finish, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
    }
    connect(this, &PackageManagerGui::languageChanged, core, &PackageManagerCore::languageChanged,
            Qt::QueuedConnection);
    // event() emits languageChanged before QWizard has handled the event. Queuing lets the base
    // class finish first, so the texts read again in onLanguageChanged are those left by that
    // handling.
    connect(this, &PackageManagerGui::languageChanged, this,
            &PackageManagerGui::onLanguageChanged, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
            &PackageManagerGui::wizardPageInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageRemovalRequested, this,
            &PackageManagerGui::wizardPageRemovalRequested);
    connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
            &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
            &PackageManagerGui::wizardWidgetRemovalRequested);
    // Unlike insertion and removal, this waits for the event loop, so a page inserted and hidden
    // in one go already exists when the request to hide it arrives.
    connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
            &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
            &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
            &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::customButtonClicked);
    // Once set, this stops reports about unanswered pages and lets late clicks through without
    // waiting for a show.
    connect(this, &QDialog::finished, this, [this] { m_closed = true; });

    // Keeps the texts as they are now, so that restoreWizardButtonText can bring them back after a
    // page or script has changed them. Custom buttons are not included.
    for (int type = QWizard::BackButton; type <= QWizard::HelpButton; ++type)
        m_defaultButtonTexts.insert(type, buttonText(QWizard::WizardButton(type)));

    // The destructor takes this pointer back through m_core, so the core must outlive the window.
    core->setGuiObject(this);
    QTimer::singleShot(30, this, &PackageManagerGui::setMaxSize);
}

PackageManagerGui::~PackageManagerGui()
{
    m_core->setGuiObject(nullptr);
}

QString PackageManagerGui::buttonTypeName(int wizardButton)
{
    // Indexed by the value of QWizard::WizardButton, so the order must match that enum: 0 is Back,
    // 6 is the first custom button and 9 is Stretch. Values such as -1 or 10 fall through to the
    // unknown name.
    static const char *const names[] = {
        "QWizard::BackButton",    "QWizard::NextButton",    "QWizard::CommitButton",
        "QWizard::FinishButton",  "QWizard::CancelButton",  "QWizard::HelpButton",
        "QWizard::CustomButton1", "QWizard::CustomButton2", "QWizard::CustomButton3",
        "QWizard::Stretch"};
    if (wizardButton >= 0 && wizardButton < int(sizeof(names) / sizeof(names[0])))
        return QLatin1String(names[wizardButton]);
    return QStringLiteral("unknown button");
}

void PackageManagerGui::loadControlScript(const QString &path)
{
    // executeControlScript does nothing until this context is set, so page callbacks before the
    // load are skipped without a message.
    m_controlScriptContext =
        controlEngine(m_core)->loadInContext(QStringLiteral("Controller"), path, QString());
    qDebug() << "Loaded control script" << path;
}

void PackageManagerGui::executeControlScript(const QString &name)
{
    if (m_controlScriptContext.isUndefined())
        return;
    try {
        const QJSValue result =
            controlEngine(m_core)->callScriptMethod(m_controlScriptContext, name);
        if (result.isUndefined())
            qDebug() << "Control script callback" << name << "does not exist.";
    } catch (const Error &error) {
        // A script error is logged and goes no further, so the page change that called the script
        // still completes.
        qCritical().noquote() << error.message();
    }
}

int PackageManagerGui::mappedButton(int wizardButton) const
{
    // On the finished page of a maintenance run, which is neither installer nor uninstaller, a
    // request for Finish is passed to Cancel: 3 goes in and 4 comes out. Elsewhere the number is
    // returned as it came.
    if (wizardButton == QWizard::FinishButton
        && currentId() == PackageManagerCore::InstallationFinished && !m_core->isInstaller()
        && !m_core->isUninstaller()) {
        return QWizard::CancelButton;
    }
    return wizardButton;
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    const int type = mappedButton(wizardButton);
    // The range is checked before the cast, so negative numbers and Stretch, which is no real
    // button, end in the warning below.
    QAbstractButton *target =
        (type >= 0 && type <= QWizard::CustomButton3) ? button(QWizard::WizardButton(type)) : nullptr;
    if (!target) {
        qWarning() << "Button with type: " << buttonTypeName(wizardButton) << "not found!";
        return;
    }
    // The button may be deleted before the timer fires; the guarded pointer then turns null and
    // deliverClick skips the click.
    QPointer<QAbstractButton> guarded(target);
    // A click on its way answers the page; it counts until the click and
    // whatever it sets off have run.
    ++m_pendingClicks;
    // Delays from two seconds up use a coarse timer, which Qt may fire about five percent early or
    // late: 3000 ms can be off by some 150 ms, while 1999 ms is kept precise. With this window as
    // context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(delayInMs, delayInMs >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer, this,
                       [this, guarded]() { deliverClick(guarded); });
}

void PackageManagerGui::deliverClick(const QPointer<QAbstractButton> &button)
{
    // A click lands on the window as the user sees it: one that a callback
    // asked for before the wizard was first shown (its operations wait in
    // local event loops, where the click's timer fires) waits for the show,
    // so that the page checks what it checks on the screen.
    if (!isVisible() && !m_silent && !m_closed) {
        // The pending count is not lowered here, so a parked click still holds back the unanswered
        // report. showEvent delivers the list.
        m_clicksBeforeShow.append(button);
        return;
    }
    // A button that has gone gets no click, but the count below must still fall, or later checks
    // would stay blocked.
    if (button)
        button->click();
    // Lowered only after click() returns. Checks that fire in a nested event loop during the
    // click, such as that of a message box, see a count above zero and give up, which is why a
    // fresh one is scheduled next.
    --m_pendingClicks;
    scheduleAnswerCheck();
}

bool PackageManagerGui::validateCurrentPage()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Compared again after validation to tell whether a box was opened meanwhile: 3 before and 4
    // after means the last box holds the reason for the refusal.
    const int boxes = handler ? handler->boxCount() : 0;
    const bool accepted = QWizard::validateCurrentPage();
    if (!accepted && handler && handler->nobodyToAsk()) {
        // The refusal's text: the box that said no, else what the page shows.
        const PackageManagerPage *page = qobject_cast<PackageManagerPage *>(currentPage());
        m_refusal = handler->boxCount() != boxes ? handler->lastText()
                                                 : (page ? page->refusalText() : QString());
        // A refused page stays current, so no page change follows that would schedule this check.
        scheduleAnswerCheck();
    }
    return accepted;
}

void PackageManagerGui::scheduleAnswerCheck()
{
    const MessageBoxHandler *handler = MessageBoxHandler::instance();
    if (!handler || !handler->nobodyToAsk())
        return;
    // The number is copied now and compared later. A check queued during visit 4 does nothing if
    // the wizard has reached visit 5 by the time it runs, so a page that was left is not reported.
    const quint64 visit = m_visit;
    QTimer::singleShot(0, this, [this, visit] { checkPageAnswered(visit); });
}

void PackageManagerGui::checkPageAnswered(quint64 visit)
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // A check that fails here is dropped, not retried. The code that ends the blocking state has
    // to schedule another, as deliverClick, currentPageChanged and showEvent do. Comparing with
    // m_reportedVisit limits reports to one per visit.
    if (!handler || visit != m_visit || visit == m_reportedVisit || m_closed || m_inPageCallback
        || m_pendingClicks > 0 || (!isVisible() && !m_silent)) {
        return;
    }
    const PackageManagerPage *page = qobject_cast<PackageManagerPage *>(currentPage());
    // A page still at work may move on by itself; showFinishedPage schedules a new check when the
    // run ends.
    if (page && page->isBusy())
        return;
    // Marked before the handler is called, so a check that fires during the report finds this
    // visit already dealt with.
    m_reportedVisit = visit;
    // The recorded refusal comes first, then what the page says now, and last a general sentence
    // built from the title.
    QString text = m_refusal;
    if (text.isEmpty() && page)
        text = page->refusalText();
    if (text.isEmpty()) {
        const QWizardPage *current = currentPage();
        // setPageTitle wraps titles in font markup, which would clutter the message. A title of
        // <font color="red">Ready</font> comes out as Ready.
        QString title = current ? QTextDocumentFragment::fromHtml(current->title()).toPlainText().trimmed()
                                : QString();
        // With no readable title the object name stands in, or the bare id if there is no current
        // page.
        if (title.isEmpty())
            title = current ? current->objectName() : QString::number(currentId());
        text = tr("Nothing answers the page \"%1\" of the wizard.").arg(title);
    }
    handler->reportUnanswered(page ? page->objectName() : QString::number(currentId()), text);
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    // Uses the same mapping as clickButton, so the answer concerns the button that a click would
    // really reach.
    const int type = mappedButton(wizardButton);
    QAbstractButton *target =
        (type >= 0 && type <= QWizard::CustomButton3) ? button(QWizard::WizardButton(type)) : nullptr;
    if (!target) {
        qWarning() << "Button with type: " << buttonTypeName(wizardButton) << "not found!";
        return false;
    }
    return target->isEnabled();
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    // Custom buttons are not in the map and give an empty string.
    return m_defaultButtonTexts.value(wizardButton);
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (m_showSettingsButton == show)
        return;
    m_showSettingsButton = show;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    // Setting the option alone does not place the button once a custom layout is in force. The
    // layout has to be built again, after the option has changed.
    arrangeButtons();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *settingsButton = button(QWizard::CustomButton1))
        settingsButton->setEnabled(enable);
}

void PackageManagerGui::arrangeButtons()
{
    QList<QWizard::WizardButton> layout;
    // Each button has a fixed slot, and QWizard skips those left as NoButton, so gaps do not show.
    // A plain installer without help or settings gets Stretch in 1, Back, Next, Commit and Finish
    // in 6 to 9, and Cancel in 10.
    for (int i = 0; i < 12; ++i)
        layout.append(QWizard::NoButton);
    if (options() & QWizard::HaveHelpButton)
        layout[(options() & QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;
    layout[1] = QWizard::Stretch;
    if (options() & QWizard::HaveCustomButton1) {
        // The settings button takes the place of the stretch, which moves one slot on, so the
        // button sits at the left and the rest are pushed right.
        layout[1] = QWizard::CustomButton1;
        layout[2] = QWizard::Stretch;
    }
    if (options() & QWizard::HaveCustomButton2)
        layout[3] = QWizard::CustomButton2;
    if (options() & QWizard::HaveCustomButton3)
        layout[4] = QWizard::CustomButton3;
    if (!(options() & QWizard::NoCancelButton))
        layout[(options() & QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;
    if (m_core->isCustomInstaller()) {
        // The custom installer has no Back button at all, so the following buttons each move up
        // one slot.
        layout[6] = QWizard::NextButton;
        layout[7] = QWizard::CommitButton;
        layout[8] = QWizard::FinishButton;
    } else {
        layout[6] = QWizard::BackButton;
        layout[7] = QWizard::NextButton;
        layout[8] = QWizard::CommitButton;
        layout[9] = QWizard::FinishButton;
    }
    setButtonLayout(layout);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoBackButtonOnStartPage);
}

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    for (int id : pageIds()) {
        // Plain QWizardPage objects fail this cast and are not found, even if their name matches.
        PackageManagerPage *candidate = qobject_cast<PackageManagerPage *>(page(id));
        if (candidate && candidate->objectName() == name)
            return candidate;
    }
    qWarning() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    // A dynamic page only wraps a widget, so callers get the wrapped widget, although the name
    // looked up is that of the page.
    if (DynamicInstallerPage *dynamic = qobject_cast<DynamicInstallerPage *>(widget))
        return dynamic->widget();
    if (!widget)
        qWarning() << "No page found for object name" << name;
    return widget;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

void PackageManagerGui::setTextItems(QObject *object, const QStringList &items)
{
    if (QComboBox *combo = qobject_cast<QComboBox *>(object)) {
        // The model is a child of the combo box and is deleted with it.
        combo->setModel(new QStringListModel(items, combo));
    } else if (QAbstractItemView *view = qobject_cast<QAbstractItemView *>(object)) {
        view->setModel(new QStringListModel(items, view));
    } else if (object) {
        qDebug() << "Cannot set text items on object of type"
                 << object->metaObject()->className() << ".";
    }
}

void PackageManagerGui::setSilent(bool silent)
{
    // A silent window is never on the screen, so this flag stands in for visibility when clicks
    // are delivered and pages are checked.
    m_silent = silent;
    setVisible(!silent);
}

bool PackageManagerGui::silent() const
{
    return m_silent;
}

void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    // Before the work starts and after it ends there is nothing to interrupt, so the window closes
    // without a question and a pending hard restart is dropped.
    if (id == PackageManagerCore::Introduction || id == PackageManagerCore::CustomIntroduction
        || id == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
        QDialog::reject();
        return;
    }

    PackageManagerPage *page = qobject_cast<PackageManagerPage *>(currentPage());
    const int status = m_core->status();
    // A run that has already been canceled or has failed cannot be interrupted again; Cancel then
    // offers to quit instead.
    const bool interrupt = page && page->isInterruptible()
        && status != PackageManagerCore::Canceled && status != PackageManagerCore::Failure;
    QString question;
    if (interrupt) {
        question = m_core->isUninstaller()
            ? tr("Do you want to cancel the uninstallation process?")
            : tr("Do you want to cancel the installation process?");
    } else if (m_core->isMaintainer()) {
        question = tr("Do you want to quit the maintenance application?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else {
        question = tr("Do you want to quit the installer application?");
    }

    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::bestParentWidget(), QStringLiteral("cancelInstallation"),
        tr("%1 Question").arg(m_core->value(QStringLiteral("Title"))), question,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Any other answer leaves the wizard as it was, including a box closed without a choice.
    if (answer != QMessageBox::Yes)
        return;
    // Interrupting tells the core to stop but leaves the window open. Rejecting closes it and,
    // through the rejected signal, marks the core as canceled.
    if (interrupt)
        emit interrupted();
    else
        QDialog::reject();
}

void PackageManagerGui::reject()
{
    // Qt calls reject() for the Cancel button, the Escape key and closing the window, so all of
    // these go through the same question.
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    // Names the base class on purpose: a plain reject() would come back to the question.
    QDialog::reject();
}

void PackageManagerGui::showFinishedPage()
{
    if (m_autoSwitchPage) {
        next();
    } else if (QPushButton *cancel = qobject_cast<QPushButton *>(button(QWizard::CancelButton))) {
        // Without automatic switching the page stays up after the run, and Cancel is disabled on
        // it.
        cancel->setEnabled(false);
    }
    // The run's page has done its work; something must now move it on.
    scheduleAnswerCheck();
}

void PackageManagerGui::setModified(bool value)
{
    m_modified = value;
}

void PackageManagerGui::setMaxSize()
{
    // Takes the screen under the middle of the window, or the primary one if that point lies on no
    // screen. The available area leaves out task bars and the like.
    if (QScreen *screen = QGuiApplication::screenAt(geometry().center()))
        setMaximumSize(screen->availableGeometry().size());
    else if (QScreen *primary = QGuiApplication::primaryScreen())
        setMaximumSize(primary->availableGeometry().size());
    // Must come after the maximum size, which would otherwise overwrite the fixed width again.
    if (m_core->isCustomInstaller())
        setFixedWidth(width());
}

void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget,
                                                     PackageManagerCore::WizardPage page)
{
    // Taking the widget off its old page first means that a repeated request moves it instead of
    // showing it on two pages.
    wizardPageRemovalRequested(widget);
    int pageId = int(page) - 1;
    // QWizard orders pages by id, so the search runs downwards from just before the given page.
    // For page 100 with 99 and 98 taken the new page gets 97, and thus comes before the ones
    // inserted earlier.
    while (QWizard::page(pageId))
        --pageId;
    setPage(pageId, new DynamicInstallerPage(widget, m_core));
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    // pageIds() returns a copy, so removing pages inside the loop does not disturb it.
    for (int id : pageIds()) {
        DynamicInstallerPage *dynamic = qobject_cast<DynamicInstallerPage *>(page(id));
        if (!dynamic || dynamic->widget() != widget)
            continue;
        removePage(id);
        m_hiddenPages.remove(id);
        // Both script engines must let go of the page before it is deleted.
        controlEngine(m_core)->removeFromGlobalObject(dynamic);
        componentEngine(m_core)->removeFromGlobalObject(dynamic);
        // The widget belongs to its component, not to the page.
        widget->setParent(nullptr);
        // Deletion waits for the event loop, so calls into the page that are still running can
        // finish.
        dynamic->deleteLater();
    }
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget,
                                                       PackageManagerCore::WizardPage page)
{
    QWizardPage *target = QWizard::page(int(page));
    // If the page is absent or has no layout, the request is dropped without a message and the
    // widget is left untouched.
    if (!target || !target->layout())
        return;
    target->layout()->addWidget(widget);
    controlEngine(m_core)->addToGlobalObject(target);
    componentEngine(m_core)->addToGlobalObject(target);
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    // Without a parent the widget is hidden and is no longer deleted along with the page.
    widget->setParent(nullptr);
    controlEngine(m_core)->removeFromGlobalObject(widget);
    componentEngine(m_core)->removeFromGlobalObject(widget);
}

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int pageId)
{
    if (visible && !page(pageId)) {
        // Hidden pages are kept under their own id and return to the same place in the order.
        // Asking twice for the same state changes nothing.
        if (QWizardPage *stored = m_hiddenPages.take(pageId))
            setPage(pageId, stored);
    } else if (!visible && page(pageId)) {
        // The pointer has to be stored before removePage, which makes page(pageId) return null but
        // does not delete the page.
        m_hiddenPages.insert(pageId, page(pageId));
        removePage(pageId);
    }
}

void PackageManagerGui::setValidatorForCustomPageRequested(Component *component,
                                                           const QString &name,
                                                           const QString &callbackName)
{
    // The callback is stored even when no page matches below. The name gets a prefix for the
    // search, so "Target" looks for "DynamicTarget".
    component->setPageValidator(callbackName);
    const QString pageName = QLatin1String("Dynamic") + name;
    for (int id : pageIds()) {
        PackageManagerPage *candidate = qobject_cast<PackageManagerPage *>(page(id));
        if (candidate && candidate->objectName() == pageName) {
            candidate->setValidatorComponent(component);
            return;
        }
    }
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    m_autoSwitchPage = request;
}

void PackageManagerGui::onLanguageChanged()
{
    m_defaultButtonTexts.clear();
    for (int type = QWizard::BackButton; type <= QWizard::HelpButton; ++type)
        m_defaultButtonTexts.insert(type, buttonText(QWizard::WizardButton(type)));
}

void PackageManagerGui::customButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && m_showSettingsButton)
        emit settingsButtonClicked();
}

// showEvent calls this by name through the meta-object system, so a new name has to be changed in
// that string as well.
void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (m_core->settings().dependsOnLocalInstallerBinary() && !m_core->localInstallerBinaryUsed()) {
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
            tr("It is not possible to install from network location.\n"
               "Please copy the installer to a local drive"),
            QMessageBox::Ok, QMessageBox::NoButton);
        // Closes without the cancel question, since the user has just been told that the run
        // cannot go on.
        QDialog::reject();
    }
}

void PackageManagerGui::currentPageChanged(int newId)
{
    // m_currentId still holds the page being left, although QWizard has already moved to newId. If
    // that page has been removed, the lookup gives null and the step is skipped.
    if (PackageManagerPage *oldPage = qobject_cast<PackageManagerPage *>(page(m_currentId))) {
        oldPage->leaving();
        emit oldPage->left();
    }
    m_currentId = newId;
    // A new visit begins before the page is entered, so checks queued for the former page die and
    // its refusal text is not blamed on this one.
    ++m_visit;
    m_refusal.clear();
    if (PackageManagerPage *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        newPage->entering();
        emit newPage->entered();
        // A callback may itself change the page and so enter this method again. The inner call
        // then finds the flag set and leaves it alone; only the outermost call clears it, once the
        // whole chain of callbacks has ended.
        const bool outer = !m_inPageCallback;
        m_inPageCallback = true;
        // Runs after entering(), so the script sees the page already set up and can override it. A
        // page named "Ready" calls "ReadyCallback".
        executeControlScript(newPage->objectName() + QLatin1String("Callback"));
        if (outer)
            m_inPageCallback = false;
    }
    scheduleAnswerCheck();
}

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        emit languageChanged();
    const bool handled = QWizard::event(event);
    // The minimum size set when the wizard is first shown fits its first
    // page; a later page's subtitle, a script's text or a larger font may
    // need more, and a wizard never shrinks under the user's eyes.
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        // The header goes first, because the minimum heights it raises are part of what
        // growToFitPage measures.
        fitHeader();
        growToFitPage();
    }
    return handled;
}

void PackageManagerGui::fitHeader()
{
    // The header keeps two lines, at most 512 pixels wide, for the current
    // page's subtitle, and the height of the font it was set up with for
    // both; a longer subtitle or a larger font gets the room it needs.
    const QWizardPage *current = currentPage();
    if (!current)
        return;
    QWidget *header = nullptr;
    // QWizard offers no access to its header, so the labels are found by comparing their text with
    // the title and subtitle of the current page.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // Labels inside the page do not belong to the header, and blank ones include the single
        // space that showEvent sets as a subtitle.
        if (current->isAncestorOf(label) || label->text().trimmed().isEmpty())
            continue;
        if (label->text() == current->subTitle() && label->wordWrap()) {
            const int needed = label->heightForWidth(qMax(label->width(), label->minimumWidth()));
            // The minimum is only ever raised: with 30 set, a need of 45 makes it 45, while a need
            // of 20 changes nothing.
            if (needed > label->minimumHeight())
                label->setMinimumHeight(needed);
            header = label->parentWidget();
        } else if (label->text() == current->title()) {
            header = label->parentWidget();
        }
    }
    if (!header || header == this || !header->layout())
        return;
    // The cap is lifted only when the contents no longer fit under it, for example 90 pixels
    // needed with a maximum of 80.
    if (header->layout()->totalMinimumSize().height() > header->maximumHeight())
        header->setMaximumHeight(QWIDGETSIZE_MAX);
}

void PackageManagerGui::growToFitPage()
{
    // The wizard lays out its header, page and buttons in a child as large
    // as itself.
    QLayout *box = nullptr;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->layout() && !child->isWindow() && child->pos() == QPoint(0, 0) && child->isVisibleTo(this)) {
            box = child->layout();
            break;
        }
    }
    if (!box)
        return;
    // Recalculates the layout now, so the sizes read below include the label heights that
    // fitHeader may have just changed.
    box->activate();
    // The larger value wins in each direction, so the window never shrinks: 600x400 with a minimum
    // of 560x450 gives 600x450.
    QSize wanted = size().expandedTo(box->totalMinimumSize());
    // Wrapped text needs a height that depends on the width, so it is worked out after the width
    // is settled.
    if (box->hasHeightForWidth())
        wanted.setHeight(qMax(wanted.height(), box->totalHeightForWidth(wanted.width())));
    wanted = wanted.boundedTo(maximumSize());
    // Resizing only on a real change keeps a layout request from setting off another without end.
    if (wanted != size())
        resize(wanted);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, such as when a minimized window is restored,
    // and must not reset the sizes.
    if (!event->spontaneous()) {
        for (int id : pageIds()) {
            QWizardPage *candidate = page(id);
            // In these styles QWizard shows its header only for pages with a subtitle; a single
            // space is enough to keep the header there.
            if (candidate->subTitle().isEmpty()
                && (wizardStyle() == QWizard::ClassicStyle
                    || wizardStyle() == QWizard::ModernStyle)) {
                candidate->setSubTitle(QStringLiteral(" "));
            }
        }
        setMinimumSize(size());
        const Settings settings = m_core->settings();
        // Grows the window to the configured width but leaves the minimum alone: with 500 now and
        // 600 configured, the window opens at 600 and can be narrowed to 500.
        if (minimumWidth() < settings.wizardDefaultWidth())
            resize(settings.wizardDefaultWidth(), height());
        if (minimumHeight() < settings.wizardDefaultHeight())
            resize(width(), settings.wizardDefaultHeight());
    }
    QDialog::showEvent(event);
    // Queued, so the error box it may open comes after this show event has been handled.
    QMetaObject::invokeMethod(this, "dependsOnLocalInstallerBinary", Qt::QueuedConnection);
    for (const QPointer<QAbstractButton> &button : qAsConst(m_clicksBeforeShow))
        QTimer::singleShot(0, this, [this, button]() { deliverClick(button); });
    // Emptied at once, so that showing the window again does not repeat the clicks; the timers
    // hold their own copies of the pointers.
    m_clicksBeforeShow.clear();
    // A check that came before the show passed the page over.
    scheduleAnswerCheck();
}

// -- PackageManagerPage ------------------------------------------------------

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : m_core(core)
{
    const QString color = core->settings().titleColor();
    // An empty setting leaves m_titleColor at the value it already has.
    if (!color.isEmpty())
        m_titleColor = color;
    setPixmap(QWizard::WatermarkPixmap, PackageManagerPage::watermarkPixmap());
    setPixmap(QWizard::BannerPixmap, PackageManagerPage::bannerPixmap());
    setPixmap(QWizard::LogoPixmap, PackageManagerPage::logoPixmap());
}

QPixmap PackageManagerPage::logoPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("LogoPixmap")));
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QStringLiteral("ProductName"));
}

QPixmap PackageManagerPage::watermarkPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("WatermarkPixmap")));
}

QPixmap PackageManagerPage::bannerPixmap() const
{
    const QPixmap banner(m_core->value(QStringLiteral("BannerPixmap")));
    if (banner.isNull())
        return banner;
    const Settings settings = m_core->settings();
    const int width = settings.hasKey(QStringLiteral("WizardDefaultWidth"))
        ? settings.wizardDefaultWidth()
        : this->width();
    // The height follows in proportion: a 500x100 banner scaled to a width of 750 becomes 150
    // high.
    return banner.scaledToWidth(width, Qt::SmoothTransformation);
}

void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    QBoxLayout *box = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    // The offset counts from the sibling: 0 puts the widget before it and 1 after it, so a sibling
    // at index 2 with offset 1 gives index 3. Without a sibling in a box layout nothing is
    // inserted.
    if (box)
        box->insertWidget(box->indexOf(sibling) + offset, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findChild<QWidget *>(objectName);
}

void PackageManagerPage::setPageComplete(bool complete)
{
    m_complete = complete;
    // There is no wizard until the page has been added to one; the flag is still stored.
    if (QWizard *w = wizard()) {
        QAbstractButton *cancel = w->button(QWizard::CancelButton);
        // Moves the focus off Cancel, so that pressing Return does not cancel by mistake.
        if (cancel && cancel->hasFocus()) {
            if (QAbstractButton *next = w->button(QWizard::NextButton))
                next->setFocus(Qt::OtherFocusReason);
        }
    }
    // QWizard answers this signal by calling isComplete(), so the flag must be set before it is
    // emitted.
    emit completeChanged();
}

void PackageManagerPage::setPageTitle(const QString &title)
{
    if (m_core->isCustomInstaller()) {
        // The two-argument arg() fills both places in one pass, so a "%1" inside the title itself
        // is left alone. The title is read as rich text.
        setTitle(QStringLiteral("<br /><font color=\"%1\" style=\"font-size: 16px;\">%2</font>")
                     .arg(m_titleColor, title));
    } else {
        setTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, title));
    }
}

void PackageManagerPage::setPageSubTitle(const QString &subTitle)
{
    // Custom installers drop the text here, so the header shows no subtitle from this call.
    if (m_core->isCustomInstaller())
        return;
    setSubTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, subTitle));
}

bool PackageManagerPage::validatePage()
{
    if (!m_validatorComponent)
        return true;
    try {
        return m_validatorComponent->runPageValidator();
    } catch (const Error &error) {
        // A broken validator keeps the user on the page rather than letting
        // the exception cross the event loop.
        qCritical().noquote() << error.message();
        return false;
    }
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

int PackageManagerPage::pageAfterLicense() const
{
    if (!wizard())
        return -1;
    const QList<int> ids = wizard()->pageIds();
    const int index = ids.indexOf(PackageManagerCore::LicenseCheck);
    // Ids come in ascending order: with the license page second in a list of three, the third id
    // is returned. If it is absent or last the result is -1, which tells QWizard that no page
    // follows.
    return (index >= 0 && index + 1 < ids.count()) ? ids.at(index + 1) : -1;
}

int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;
    const int after = pageAfterLicense();
    if (m_core->isUninstaller())
        return after;
    // The list read next depends on this calculation, so it is repeated each time the question
    // gets this far, and QWizard may ask often.
    m_core->calculateComponentsToInstall();
    const QList<Component *> components = m_core->orderedComponentsToInstall();
    for (Component *component : components) {
        // In maintenance runs, components already installed do not bring the license page up
        // again.
        if (m_core->isMaintainer() && component->isInstalled())
            continue;
        // One component with a license is enough to show the page; if none has any, the page is
        // skipped.
        if (!component->licenses().isEmpty())
            return PackageManagerCore::LicenseCheck;
    }
    return after;
}

QAbstractButton *PackageManagerPage::wizardButton(QWizard::WizardButton which) const
{
    return wizard() ? wizard()->button(which) : nullptr;
}

void PackageManagerPage::setWizardButtonText(QWizard::WizardButton which, const QString &text)
{
    if (wizard())
        wizard()->setButtonText(which, text);
}

void PackageManagerPage::restoreWizardButtonText(QWizard::WizardButton which)
{
    // Without a window nothing happens. Otherwise the text comes from the stored defaults, which
    // are read again when the language changes.
    if (PackageManagerGui *window = gui())
        window->setButtonText(which, window->defaultButtonText(which));
}

} // namespace Korvex
