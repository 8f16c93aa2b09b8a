#ifndef KORVEX_SCRIPTENGINE_H
#define KORVEX_SCRIPTENGINE_H

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QStringList>

namespace Korvex {

class ComponentHost;
class GuiProxy;

// The JavaScript engine the controller and component scripts run in, with
// the global objects they are given.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    // The engine is a child of the host's object, which scripts know as
    // "installer".
    explicit ScriptEngine(ComponentHost *core = nullptr);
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

    // The host's two engines (see ComponentHost::componentScriptEngine),
    // null without a host.
    static ScriptEngine *componentScriptEngine(ComponentHost *core);
    static ScriptEngine *controlScriptEngine(ComponentHost *core);

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSValue wrap(QObject *object);
    QJSValue buildNamespaceObject();
    QJSValue buildButtonsObject();
    QJSValue buildMessageBoxObject();
    QJSValue buildDesktopServicesObject();

    QJSEngine m_jsEngine;
    // The findChild and findChildren every wrapped object gets, compiled
    // once; after the engine, so that they go before it.
    QJSValue m_findChild;
    QJSValue m_findChildren;
    QHash<QString, QStringList> m_callStacks;
    GuiProxy *m_guiProxy = nullptr;
};

} // namespace Korvex

#endif // KORVEX_SCRIPTENGINE_H
