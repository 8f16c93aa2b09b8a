/*
 * Carries out what scripts ask of their global objects. GuiProxy looks up methods and signals of
 * the current wizard by signature at run time, so it needs no wizard class of its own and quietly
 * skips what a wizard lacks. Objects handed back to scripts go through ScriptEngine::newQObject,
 * which adds the child lookups that return to GuiProxy::findChild and findChildren. The remaining
 * proxies pass calls on to the component host, Qt logging, file dialogs, standard paths and a
 * recursive file search.
 */
#include "components/scriptobjects.h"

#include "components/component.h"
#include "components/componenthost.h"
#include "components/scriptengine.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QStringListModel>
#include <QUrl>
#include <QWizard>

namespace Korvex {

// ---- GuiProxy -----------------------------------------------------------------

namespace {
// Builds and normalizes the full signature, for example "clickButton(int,int)", so the argument
// types must match too. A null object has no methods, which spares callers a separate test.
bool hasMethod(const QObject *object, const char *method, const char *arguments)
{
    const QByteArray signature = QMetaObject::normalizedSignature(
        (QByteArray(method) + '(' + arguments + ')').constData());
    return object && object->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

bool hasSignal(const QObject *object, const char *signal)
{
    // SIGNAL() texts carry a code digit in front of the signature.
    const QByteArray normalized = QMetaObject::normalizedSignature(signal + 1);
    return object && object->metaObject()->indexOfSignal(normalized.constData()) >= 0;
}

// GuiProxy must declare a signal of the same signature for each entry, because setGui connects
// signal to signal with one text.
const char *const scWizardSignals[] = {
    SIGNAL(interrupted()), SIGNAL(languageChanged()), SIGNAL(finishButtonClicked()),
    SIGNAL(gotRestarted()), SIGNAL(settingsButtonClicked())
};
} // namespace

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// The old wizard is disconnected before the pointer changes; otherwise it could still send signals
// to scripts, and setting the same wizard twice would deliver each signal twice. A destroyed
// wizard reads as null in m_gui and is passed over.
void GuiProxy::setGui(QObject *gui)
{
    for (const char *signal : scWizardSignals) {
        if (hasSignal(m_gui.data(), signal))
            disconnect(m_gui.data(), signal, this, signal);
    }
    m_gui = gui;
    // A wizard without one of these signals simply never sends it.
    for (const char *signal : scWizardSignals) {
        if (hasSignal(m_gui.data(), signal))
            connect(m_gui.data(), signal, this, signal);
    }
}

// Derives the signature from the arguments given: two Q_ARG(int, ...) values yield "int,int", and
// an unused argument has a null name and adds nothing. If the wizard has no such method the call
// does nothing. Results are dropped, so getters invoke the wizard themselves.
void GuiProxy::forward(const char *method, QGenericArgument a0, QGenericArgument a1)
{
    QByteArray arguments;
    if (a0.name())
        arguments += a0.name();
    if (a1.name())
        arguments += QByteArray(",") + a1.name();
    if (hasMethod(m_gui.data(), method, arguments.constData()))
        QMetaObject::invokeMethod(m_gui.data(), method, Qt::DirectConnection, a0, a1);
}

void GuiProxy::cancelButtonClicked()
{
    forward("cancelButtonClicked");
}

void GuiProxy::reject()
{
    forward("reject");
}

void GuiProxy::rejectWithoutPrompt()
{
    forward("rejectWithoutPrompt");
}

void GuiProxy::showFinishedPage()
{
    forward("showFinishedPage");
}

void GuiProxy::setModified(bool value)
{
    forward("setModified", Q_ARG(bool, value));
}

// Shared lookup behind the page getters. At most one of name and id is set, and it decides the
// argument type; with neither, the method is called without arguments. Returns undefined while
// there is no wizard.
QJSValue GuiProxy::widgetValue(const char *method, const QString *name, const int *id) const
{
    if (!m_gui)
        return QJSValue();
    QWidget *widget = nullptr;
    bool invoked = false;
    if (!hasMethod(m_gui.data(), method, name ? "QString" : (id ? "int" : ""))) {
        // falls through to the wizard's own page list
    } else if (name) {
        invoked = QMetaObject::invokeMethod(m_gui.data(), method, Qt::DirectConnection,
            Q_RETURN_ARG(QWidget *, widget), Q_ARG(QString, *name));
    } else if (id) {
        invoked = QMetaObject::invokeMethod(m_gui.data(), method, Qt::DirectConnection,
            Q_RETURN_ARG(QWidget *, widget), Q_ARG(int, *id));
    } else {
        invoked = QMetaObject::invokeMethod(m_gui.data(), method, Qt::DirectConnection,
            Q_RETURN_ARG(QWidget *, widget));
    }
    // Tests invoked and not widget, so a null answer from the wizard's own method is final and
    // does not start the search below.
    if (!invoked) {
        // A plain wizard: answer from its own page list.
        if (QWizard *wizard = qobject_cast<QWizard *>(m_gui.data())) {
            if (id) {
                widget = wizard->page(*id);
            } else if (name) {
                for (int pageId : wizard->pageIds()) {
                    if (wizard->page(pageId)->objectName() == *name) {
                        widget = wizard->page(pageId);
                        break;
                    }
                }
                if (!widget)
                    qWarning() << "No page found for object name" << *name;
            } else {
                widget = wizard->currentPage();
            }
        }
    }
    return m_engine->newQObject(widget);
}

QJSValue GuiProxy::pageById(int id) const
{
    return widgetValue("pageById", nullptr, &id);
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    return widgetValue("pageByObjectName", &name, nullptr);
}

QJSValue GuiProxy::currentPageWidget() const
{
    return widgetValue("currentPageWidget", nullptr, nullptr);
}

// On a plain wizard this gives the page itself, just as pageByObjectName does.
QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    return widgetValue("pageWidgetByObjectName", &name, nullptr);
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    QString text;
    // Without such a method the text stays empty, and isButtonEnabled likewise stays false.
    if (hasMethod(m_gui.data(), "defaultButtonText", "int")) {
        QMetaObject::invokeMethod(m_gui.data(), "defaultButtonText", Qt::DirectConnection,
            Q_RETURN_ARG(QString, text), Q_ARG(int, wizardButton));
    }
    return text;
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    forward("clickButton", Q_ARG(int, wizardButton), Q_ARG(int, delayInMs));
}

void GuiProxy::clickButton(int wizardButton)
{
    // Reuses the two-argument form, so the wizard only has to offer clickButton(int,int).
    clickButton(wizardButton, 0);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    bool enabled = false;
    if (hasMethod(m_gui.data(), "isButtonEnabled", "int")) {
        QMetaObject::invokeMethod(m_gui.data(), "isButtonEnabled", Qt::DirectConnection,
            Q_RETURN_ARG(bool, enabled), Q_ARG(int, wizardButton));
    }
    return enabled;
}

void GuiProxy::showSettingsButton(bool show)
{
    forward("showSettingsButton", Q_ARG(bool, show));
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    forward("setSettingsButtonEnabled", Q_ARG(bool, enable));
}

QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName));
}

// A null parent gives an empty array, so scripts can loop over the result without a test;
// findChild gives null instead.
QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    const QList<QObject *> children = parent ? parent->findChildren<QObject *>(objectName)
                                             : QList<QObject *>();
    QJSValue result = m_engine->newArray(uint(children.count()));
    for (int i = 0; i < children.count(); ++i)
        result.setProperty(quint32(i), m_engine->newQObject(children.at(i)));
    return result;
}

void GuiProxy::setSilent(bool silent)
{
    forward("setSilent", Q_ARG(bool, silent));
}

// The wizard's own setTextItems has priority; the model is replaced here only if it has none.
// Without a wizard nothing happens, even for a valid object.
void GuiProxy::setTextItems(QObject *object, const QStringList &items)
{
    if (!m_gui)
        return;
    if (hasMethod(m_gui.data(), "setTextItems", "QObject*,QStringList")) {
        QMetaObject::invokeMethod(m_gui.data(), "setTextItems", Qt::DirectConnection,
            Q_ARG(QObject *, object), Q_ARG(QStringList, items));
        return;
    }
    if (QComboBox *combo = qobject_cast<QComboBox *>(object)) {
        // The widget is made the model's parent because setModel does not take ownership.
        combo->setModel(new QStringListModel(items, combo));
    } else if (QAbstractItemView *view = qobject_cast<QAbstractItemView *>(object)) {
        view->setModel(new QStringListModel(items, view));
    } else if (object) {
        qDebug() << "Cannot set text items on object of type"
                 << object->metaObject()->className() << ".";
    }
}

// ---- InstallerProxy -----------------------------------------------------------

InstallerProxy::InstallerProxy(ScriptEngine *engine, ComponentHost *core)
    : m_engine(engine)
    , m_core(core)
    , m_coreObject(core ? core->hostObject() : nullptr)
{
}

QJSValue InstallerProxy::components() const
{
    // m_core is a plain pointer and may be used only while m_coreObject shows that the host still
    // exists.
    if (!m_coreObject)
        return m_engine->newArray();
    const QList<Component *> all = m_core->components();
    QJSValue list = m_engine->newArray(uint(all.count()));
    for (int i = 0; i < all.count(); ++i)
        list.setProperty(quint32(i), m_engine->newQObject(all.at(i)));
    return list;
}

QJSValue InstallerProxy::componentByName(const QString &componentName)
{
    if (!m_coreObject)
        return QJSValue();
    return m_engine->newQObject(m_core->componentByName(componentName));
}

// ---- ConsoleProxy -------------------------------------------------------------

void ConsoleProxy::log(const QString &log)
{
    // noquote keeps Qt from putting quotation marks around the text.
    qDebug().noquote() << log;
}

void ConsoleProxy::info(const QString &info)
{
    qInfo().noquote() << info;
}

void ConsoleProxy::warning(const QString &warning)
{
    qWarning().noquote() << warning;
}

void ConsoleProxy::critical(const QString &critical)
{
    qCritical().noquote() << critical;
}

// ---- QFileDialogProxy ---------------------------------------------------------

QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir) const
{
    // Returns an empty string if the user cancels.
    return QFileDialog::getExistingDirectory(nullptr, caption, dir);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir,
    const QString &filter) const
{
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
}

// ---- QDesktopServicesProxy ----------------------------------------------------

QDesktopServicesProxy::QDesktopServicesProxy(ScriptEngine *engine)
    : m_engine(engine)
{
}

QString QDesktopServicesProxy::urlText(const QString &url)
{
    QString text = url;
    text.replace(QLatin1String("\\\\"), QLatin1String("/"));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    // fromUserInput accepts both local paths and web addresses.
    return QDesktopServices::openUrl(QUrl::fromUserInput(urlText(url)));
}

QString QDesktopServicesProxy::displayName(int location) const
{
    // Scripts may pass any integer, so it is checked before the cast to the enum. The range ends
    // at AppConfigLocation (18), two beyond the last name the engine defines.
    if (location < QStandardPaths::DesktopLocation
        || location > QStandardPaths::AppConfigLocation) {
        return QString();
    }
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(int location) const
{
    if (location < QStandardPaths::DesktopLocation
        || location > QStandardPaths::AppConfigLocation) {
        return QString();
    }
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

namespace {
// Adds the matching files of a directory, then descends into each subdirectory whatever its name,
// since pattern filters files only. Results keep the given path as prefix: "/a" with "*.txt" can
// give /a/x.txt and /a/b/y.txt. Their order is not sorted.
void collectFiles(const QString &directory, const QString &pattern, QStringList *result)
{
    const QString prefix = directory + QLatin1Char('/');
    const QDir dir(directory);
    const QStringList files = dir.entryList(QStringList(pattern),
        QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : files)
        result->append(prefix + name);
    // Leaving out symbolic links and the dot entries keeps the recursion from running in circles.
    const QStringList subdirectories = dir.entryList(
        QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : subdirectories)
        collectFiles(prefix + name, pattern, result);
}
} // namespace

QJSValue QDesktopServicesProxy::findFiles(const QString &path, const QString &pattern)
{
    QStringList files;
    // QDir would take an empty path as the working directory, so it yields an empty array instead.
    if (!path.isEmpty())
        collectFiles(path, pattern, &files);
    QJSValue list = m_engine->newArray(uint(files.count()));
    for (int i = 0; i < files.count(); ++i)
        list.setProperty(quint32(i), files.at(i));
    return list;
}

} // namespace Korvex
