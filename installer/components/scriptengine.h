#ifndef KORVEX_SCRIPTENGINE_H
#define KORVEX_SCRIPTENGINE_H

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QStringList>

namespace Korvex {

class GuiProxy;
class PackageManagerCore;

// The JavaScript engine the controller and component scripts run in, with
// the global objects they are given.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    QJSValue evaluate(const QString &program, const QString &fileName = QString(),
        int lineNumber = 1);
    QJSValue newQObject(QObject *object);
    QJSValue newArray(uint length = 0);

    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);
    QJSValue globalObject() const;

    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QString &scriptInjection = QString());
    QJSValue callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
        const QJSValueList &arguments = QJSValueList());

    QJSEngine *jsEngine() { return &m_jsEngine; }

    // The core's two engines (see PackageManagerCore::componentScriptEngine),
    // null without a core.
    static ScriptEngine *componentScriptEngine(PackageManagerCore *core);
    static ScriptEngine *controlScriptEngine(PackageManagerCore *core);

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSValue wrap(QObject *object);
    QJSValue buildNamespaceObject();
    QJSValue buildButtonsObject();
    QJSValue buildMessageBoxObject();
    QJSValue buildDesktopServicesObject();

    QJSEngine m_jsEngine;
    QHash<QString, QStringList> m_callStacks;
    GuiProxy *m_guiProxy = nullptr;
};

} // namespace Korvex

#endif // KORVEX_SCRIPTENGINE_H
