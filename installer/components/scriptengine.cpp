/*
 * Sets up the QJSEngine that installer scripts run in, loads script files into it and calls their
 * methods. The constructor fills the global object; later, newQObject exposes C++ objects, whose
 * findChild and findChildren functions lead back through the global gui to GuiProxy. loadInContext
 * turns a file into a context object stamped with a Uuid, and callScriptMethod uses that Uuid to
 * find the call stack that stops a method from directly re-entering itself. Failures leave both as
 * Error exceptions.
 */
#include "components/scriptengine.h"

#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "components/componenthost.h"
#include "operations/operationhost.h"
#include "components/scriptobjects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QQmlEngine>
#include <QUuid>
#include <QWizard>

namespace Korvex {

ScriptEngine::ScriptEngine(ComponentHost *core)
    : QObject(core ? core->hostObject() : nullptr)
{
    // Created first because setGuiQObject below already uses it. Being a child of this object, it
    // is deleted by the QObject base, after m_jsEngine is gone.
    m_guiProxy = new GuiProxy(this, this);

    QJSValue global = m_jsEngine.globalObject();
    global.setProperty(QStringLiteral("console"), m_jsEngine.newQObject(new ConsoleProxy));
    global.setProperty(QStringLiteral("QFileDialog"), m_jsEngine.newQObject(new QFileDialogProxy));
    const QJSValue proxy = m_jsEngine.newQObject(new InstallerProxy(this, core));
    global.setProperty(QStringLiteral("InstallerProxy"), proxy);
    global.setProperty(QStringLiteral("print"),
        m_jsEngine.newQObject(new ConsoleProxy).property(QStringLiteral("log")));
    m_jsEngine.installExtensions(QJSEngine::TranslationExtension);
    global.setProperty(QStringLiteral("systemInfo"), m_jsEngine.newQObject(new SystemInfo));
    global.setProperty(QStringLiteral("Korvex"), buildNamespaceObject());
    global.setProperty(QStringLiteral("buttons"), buildButtonsObject());
    global.setProperty(QStringLiteral("QMessageBox"), buildMessageBoxObject());
    global.setProperty(QStringLiteral("QDesktopServices"), buildDesktopServicesObject());

    if (core) {
        setGuiQObject(core->guiObject());
        QObject *installer = core->hostObject();
        // Must come before newQObject: without explicit ownership, a host object that has no
        // parent could be deleted by the JavaScript collector.
        QQmlEngine::setObjectOwnership(installer, QQmlEngine::CppOwnership);
        global.setProperty(QStringLiteral("installer"), m_jsEngine.newQObject(installer));
        core->onGuiObjectChanged(this, [this](QObject *gui) { setGuiQObject(gui); });
    } else {
        global.setProperty(QStringLiteral("installer"), m_jsEngine.newQObject(new QObject));
    }
    global.setProperty(QStringLiteral("gui"), wrap(m_guiProxy));

    // Lets scripts write installer.components(), although InstallerProxy does the work and passes
    // each component through newQObject.
    QJSValue installer = global.property(QStringLiteral("installer"));
    installer.setProperty(QStringLiteral("components"), proxy.property(QStringLiteral("components")));
    installer.setProperty(QStringLiteral("componentByName"),
        proxy.property(QStringLiteral("componentByName")));
}

ScriptEngine::~ScriptEngine() = default;

ScriptEngine *ScriptEngine::componentScriptEngine(ComponentHost *core)
{
    return core ? core->componentScriptEngine() : nullptr;
}

ScriptEngine *ScriptEngine::controlScriptEngine(ComponentHost *core)
{
    return core ? core->controlScriptEngine() : nullptr;
}

QJSValue ScriptEngine::wrap(QObject *object)
{
    // Objects the program owns must never be taken by the collector.
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return m_jsEngine.newQObject(object);
}

// An uncaught script exception comes back as the result and is not thrown in C++, so callers must
// test the value.
QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    return m_jsEngine.evaluate(program, fileName, lineNumber);
}

QJSValue ScriptEngine::newArray(uint length)
{
    return m_jsEngine.newArray(length);
}

QJSValue ScriptEngine::globalObject() const
{
    return m_jsEngine.globalObject();
}

// Makes named descendants nested properties: a page's child named "edit" becomes page.edit.
// Children are read at call time, so one added later is missing until the object is passed in
// again.
QJSValue ScriptEngine::newQObject(QObject *object)
{
    QJSValue value = wrap(object);
    // Null input ends here, before object->children() would dereference it.
    if (!value.isQObject())
        return value;

    // A page has dozens of named widgets: the two functions are compiled
    // once, not once per object.
    if (m_findChild.isUndefined()) {
        // Both functions look up gui when they run, so that global must keep its name for them to
        // work.
        m_findChild = m_jsEngine.evaluate(QStringLiteral(
            "(function() { return gui.findChild(this, arguments[0]); })"), QString(), 1);
        m_findChildren = m_jsEngine.evaluate(QStringLiteral(
            "(function() { return gui.findChildren(this, arguments[0]); })"), QString(), 1);
    }
    value.setProperty(QStringLiteral("findChild"), m_findChild);
    value.setProperty(QStringLiteral("findChildren"), m_findChildren);

    const QObjectList children = object->children();
    for (QObject *child : children) {
        // An unnamed child is skipped with everything below it. If an unnamed frame holds "edit",
        // page.edit does not exist, but page.findChild("edit") still finds it, because Qt searches
        // recursively.
        if (child->objectName().isEmpty())
            continue;
        value.setProperty(child->objectName(), wrap(child));
        // The result can be dropped: the engine keeps one wrapper per object, so properties added
        // in the recursion appear on the one stored above.
        newQObject(child);
    }
    return value;
}

void ScriptEngine::addToGlobalObject(QObject *object)
{
    if (!object || object->objectName().isEmpty())
        return;
    m_jsEngine.globalObject().setProperty(object->objectName(), newQObject(object));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    if (!object)
        return;
    // Deletes by the present object name, which must still be the one the object was added under.
    m_jsEngine.globalObject().deleteProperty(object->objectName());
}

// Wraps the file in a function that is called at once, so its top-level variables stay local, and
// returns a new instance of the constructor named by context. scriptInjection must hold no line
// break, or reported line numbers no longer match the file.
QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
    const QString &scriptInjection)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Cannot open script file at %1: %2").arg(fileName, file.errorString()));
    }
    QByteArray data = file.readAll();
    const int nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);

    // Everything stays on the file's first line before its own text, so the
    // script's line numbers are those of the file.
    const QString program = QLatin1String("(function() {") + scriptInjection
        + QString::fromUtf8(data)
        + QString::fromLatin1(";    if (typeof %1 != \"undefined\")        return new %1;    else"
                              "        throw \"Missing Component constructor. Please check your "
                              "script.\";})();").arg(context);

    const QString label = (fileName.startsWith(QLatin1String("qrc:/"))
                              || fileName.startsWith(QLatin1String(":/")))
        ? fileName
        : QLatin1String("file://") + fileName;

    QJSValue result = evaluate(program, label, 1);
    // callScriptMethod keys its call stacks by this Uuid, so two instances of one script do not
    // block each other.
    if (result.isObject())
        result.setProperty(QStringLiteral("Uuid"), QUuid::createUuid().toString());

    if (result.isError() || !result.isObject()) {
        QString detail;
        if (result.isError()) {
            const QString text = result.toString();
            detail = text.isEmpty() ? tr("Unknown error.")
                                    : text + QLatin1Char(' ') + tr("on line number: ")
                    + result.property(QStringLiteral("lineNumber")).toString();
        } else {
            // The wrapper throws a plain string when the constructor is missing; that is neither
            // an Error nor an object, so its text becomes the detail.
            detail = result.toString();
        }
        throw Error(tr("Exception while loading the component script \"%1\": %2")
                        .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()),
                            detail));
    }
    return result;
}

// Returns undefined if the method does not exist or is already the innermost call of this context,
// and null if it ran without returning a value. Throws Error if the script raised one.
QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
    const QJSValueList &arguments)
{
    const QString key = scriptContext.property(QStringLiteral("Uuid")).toString();
    const bool known = m_callStacks.contains(key);
    QStringList &stack = m_callStacks[key];
    // Only direct re-entry is stopped: with the stack [a], calling a is refused, but with [a, b]
    // it runs again because b is last.
    if (known && !stack.isEmpty() && stack.last() == methodName)
        return QJSValue();

    stack.append(methodName);
    QJSValue method = scriptContext.property(methodName);
    if (!method.isCallable()) {
        m_callStacks[key].removeLast();
        return QJSValue();
    }

    const QJSValue result = method.call(arguments);
    // The script may have re-entered and changed the hash: look the stack up again.
    QStringList &after = m_callStacks[key];
    // Popped before the error check: an entry left behind by the throw would make the next call of
    // this method return undefined without running.
    if (!after.isEmpty())
        after.removeLast();
    if (result.isError()) {
        const QString text = result.toString();
        throw Error(text.isEmpty() ? QStringLiteral("Unknown error.") : text);
    }
    if (result.isUndefined())
        return QJSValue(QJSValue::NullValue);
    return result;
}

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    // Only a wizard can serve the gui object's calls.
    m_guiProxy->setGui(qobject_cast<QWizard *>(guiQObject));
}

QJSValue ScriptEngine::buildNamespaceObject()
{
    // The array is only a holder for named properties, so that scripts can write Korvex.Success.
    QJSValue object = m_jsEngine.newArray();
    const struct { const char *name; int value; } entries[] = {
        { "Introduction", ComponentHost::Introduction },
        { "CustomIntroduction", ComponentHost::CustomIntroduction },
        { "LicenseCheck", ComponentHost::LicenseCheck },
        { "TargetDirectory", ComponentHost::TargetDirectory },
        { "ComponentSelection", ComponentHost::ComponentSelection },
        { "StartMenuSelection", ComponentHost::StartMenuSelection },
        { "ReadyForInstallation", ComponentHost::ReadyForInstallation },
        { "PerformInstallation", ComponentHost::PerformInstallation },
        { "InstallationFinished", ComponentHost::InstallationFinished },
        { "End", ComponentHost::End },
        { "Success", Lumet::OperationHost::Success },
        { "Failure", Lumet::OperationHost::Failure },
        { "Running", Lumet::OperationHost::Running },
        { "Canceled", Lumet::OperationHost::Canceled },
        { "Unfinished", Lumet::OperationHost::Unfinished },
        { "ForceUpdate", Lumet::OperationHost::ForceUpdate },
    };
    for (const auto &entry : entries)
        object.setProperty(QLatin1String(entry.name), entry.value);
    return object;
}

QJSValue ScriptEngine::buildButtonsObject()
{
    QJSValue object = m_jsEngine.newArray();
    const struct { const char *name; int value; } entries[] = {
        { "BackButton", QWizard::BackButton },
        { "NextButton", QWizard::NextButton },
        { "CommitButton", QWizard::CommitButton },
        { "FinishButton", QWizard::FinishButton },
        { "CancelButton", QWizard::CancelButton },
        { "HelpButton", QWizard::HelpButton },
        { "CustomButton1", QWizard::CustomButton1 },
        { "CustomButton2", QWizard::CustomButton2 },
        { "CustomButton3", QWizard::CustomButton3 },
    };
    for (const auto &entry : entries)
        object.setProperty(QLatin1String(entry.name), entry.value);
    return object;
}

QJSValue ScriptEngine::buildMessageBoxObject()
{
    QJSValue handler = wrap(MessageBoxHandler::instance());
    QJSValue values = m_jsEngine.newArray();
    values.setProperty(QStringLiteral("NoButton"), int(QMessageBox::NoButton));
    const QMetaObject &meta = QMessageBox::staticMetaObject;
    const QMetaEnum buttons = meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
    // NoButton (0) lies below Ok (0x400) and was set by hand above. Stopping after RestoreDefaults
    // leaves out the aliases declared behind it, such as FirstButton, which equals Ok.
    for (int i = 0; i < buttons.keyCount(); ++i) {
        const int value = buttons.value(i);
        if (value < int(QMessageBox::Ok))
            continue;
        values.setProperty(QLatin1String(buttons.valueToKey(value)), value);
        if (value == int(QMessageBox::RestoreDefaults))
            break;
    }
    // As the prototype, the constants are found on the handler itself, as in QMessageBox.Ok.
    handler.setPrototype(values);
    return handler;
}

QJSValue ScriptEngine::buildDesktopServicesObject()
{
    QJSValue values = m_jsEngine.newArray();
    // Each position must equal its QStandardPaths::StandardLocation value, since scripts pass the
    // index back to storageLocation: DesktopLocation is 0, TempLocation 7, GenericConfigLocation
    // 16.
    const char *const names[] = {
        "DesktopLocation", "DocumentsLocation", "FontsLocation", "ApplicationsLocation",
        "MusicLocation", "MoviesLocation", "PicturesLocation", "TempLocation", "HomeLocation",
        "DataLocation", "CacheLocation", "GenericDataLocation", "RuntimeLocation",
        "ConfigLocation", "DownloadLocation", "GenericCacheLocation", "GenericConfigLocation"
    };
    for (int i = 0; i < int(sizeof(names) / sizeof(names[0])); ++i)
        values.setProperty(QLatin1String(names[i]), i);
    QJSValue proxy = m_jsEngine.newQObject(new QDesktopServicesProxy(this));
    proxy.setPrototype(values);
    return proxy;
}

} // namespace Korvex
