/*
 * Declares the QObject classes whose slots, invokable methods and properties form the script
 * interface of the installer. ScriptEngine creates them and publishes them as globals. Those that
 * return objects or arrays hold a pointer to that engine, because script values must be made by
 * the engine that uses them; the others keep no state.
 */
#ifndef KORVEX_SCRIPTOBJECTS_H
#define KORVEX_SCRIPTOBJECTS_H

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSysInfo>

namespace Korvex {

class ComponentHost;
class ScriptEngine;

// The script's "gui": forwards to the wizard the core knows, by method name,
// and answers with empty results while there is none.
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);

    // Neither a slot nor invokable, so scripts cannot call it; ScriptEngine does when the host's
    // gui object changes.
    void setGui(QObject *gui);
    QObject *gui() const { return m_gui.data(); }

Q_SIGNALS:
    // Re-sent from the wizard through connections made by signature text, so a rename here must be
    // matched in scWizardSignals.
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

public:
    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs);
    Q_INVOKABLE void clickButton(int wizardButton);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);
    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName);
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName);
    Q_INVOKABLE void setSilent(bool silent);
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);

private:
    // Pass a pointer for the argument the method takes and null for the other, or null for both.
    QJSValue widgetValue(const char *method, const QString *name, const int *id) const;
    void forward(const char *method, QGenericArgument a0 = QGenericArgument(),
        QGenericArgument a1 = QGenericArgument());

    // Not owned; it is also the parent ScriptEngine passes, so it outlives the proxy.
    ScriptEngine *m_engine;
    // Becomes null by itself when the wizard is destroyed, which the forwarding code relies on.
    QPointer<QObject> m_gui;
};

// Supplies the components and componentByName functions that ScriptEngine attaches to the script's
// "installer".
class InstallerProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerProxy)

public:
    InstallerProxy(ScriptEngine *engine, ComponentHost *core);

public Q_SLOTS:
    QJSValue components() const;
    QJSValue componentByName(const QString &componentName);

private:
    ScriptEngine *m_engine;
    ComponentHost *m_core;
    // Guards m_core: the host's object.
    QPointer<QObject> m_coreObject;
};

// Maps script logging to Qt's message levels, with log going to debug output.
class ConsoleProxy : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void log(const QString &log);
    void info(const QString &info);
    void warning(const QString &warning);
    void critical(const QString &critical);
};

class QFileDialogProxy : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    QString getExistingDirectory(const QString &caption, const QString &dir) const;
    QString getOpenFileName(const QString &caption, const QString &dir,
        const QString &filter) const;
};

class QDesktopServicesProxy : public QObject
{
    Q_OBJECT

public:
    explicit QDesktopServicesProxy(ScriptEngine *engine);

    // Static and outside the slots: a helper for C++ code that scripts do not see.
    static QString urlText(const QString &url);

public Q_SLOTS:
    bool openUrl(const QString &url) const;
    QString displayName(int location) const;
    QString storageLocation(int location) const;
    QJSValue findFiles(const QString &path, const QString &pattern);

private:
    ScriptEngine *m_engine;
};

// Scripts read these as properties, without parentheses: systemInfo.kernelType. Each read asks
// QSysInfo, and CONSTANT states that the value does not change while the program runs.
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    QString currentCpuArchitecture() const { return QSysInfo::currentCpuArchitecture(); }
    QString kernelType() const { return QSysInfo::kernelType(); }
    QString kernelVersion() const { return QSysInfo::kernelVersion(); }
    QString productType() const { return QSysInfo::productType(); }
    QString productVersion() const { return QSysInfo::productVersion(); }
    QString prettyProductName() const { return QSysInfo::prettyProductName(); }
};

} // namespace Korvex

#endif // KORVEX_SCRIPTOBJECTS_H
