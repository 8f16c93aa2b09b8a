/*
 * Wraps a script's form in a wizard page and keeps the page's state in the form's dynamic
 * properties. The setters write a property, Qt then sends the form a change event, and
 * eventFilter() passes the new state on to the wizard. Scripts reach the same setters through
 * accessors that the constructor defines on the form.
 */
#include "app/dynamicinstallerpage.h"

#include "components/scriptengine.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QVariant>

using namespace Korvex;

DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_widget(widget)
{
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setPageSubTitle(QStringLiteral(" "));
    setPageTitle(widget->windowTitle());

    // Set before the event filter goes in, so these first writes do not reach eventFilter().
    widget->setProperty("complete", true);
    widget->setProperty("final", false);
    widget->setProperty("commit", false);
    widget->installEventFilter(this);

    // Adding the form to the layout makes it a child of this page, which then deletes it.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(widget);
    layout->setContentsMargins(0, 0, 0, 0);

    for (ScriptEngine *engine :
         {ScriptEngine::controlScriptEngine(core), ScriptEngine::componentScriptEngine(core)}) {
        // Both objects must be known to the engine before the script below names them.
        engine->addToGlobalObject(this);
        engine->addToGlobalObject(widget);
        // For a form named Foo, "Foo.complete = false" runs "DynamicFoo.complete = false" and so
        // setComplete(false). The object name therefore has to be a valid script identifier.
        for (const char *property : {"final", "commit", "complete"}) {
            engine->evaluate(QStringLiteral("Object.defineProperty(%1, \"%2\", {get : function() "
                                            "{ return Dynamic%1.%2; },set: function(val) { "
                                            "Dynamic%1.%2 = val; }});")
                                 .arg(widget->objectName(), QLatin1String(property)),
                             QString(), 1);
        }
    }
}

// False once the form is gone, as the QPointer is then null.
bool DynamicInstallerPage::isComplete() const
{
    return m_widget && m_widget->property("complete").toBool();
}

bool DynamicInstallerPage::isFinal() const
{
    return m_widget && m_widget->property("final").toBool();
}

// An unchanged value is not written and so raises no change event.
void DynamicInstallerPage::setFinal(bool final)
{
    if (m_widget && isFinal() != final)
        m_widget->setProperty("final", final);
}

bool DynamicInstallerPage::isCommit() const
{
    return m_widget && m_widget->property("commit").toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    if (m_widget && isCommit() != commit)
        m_widget->setProperty("commit", commit);
}

void DynamicInstallerPage::setComplete(bool complete)
{
    if (m_widget && isComplete() != complete)
        m_widget->setProperty("complete", complete);
}

bool DynamicInstallerPage::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_widget) {
        switch (event->type()) {
        case QEvent::WindowTitleChange:
            setPageTitle(m_widget->windowTitle());
            break;
        // Sent after the new value is stored. The property's name is not checked, so a change to
        // an unrelated one emits completeChanged() too.
        case QEvent::DynamicPropertyChange:
            emit completeChanged();
            if (m_widget->property("final").toBool() != isFinalPage())
                setFinalPage(m_widget->property("final").toBool());
            if (m_widget->property("commit").toBool() != isCommitPage())
                setCommitPage(m_widget->property("commit").toBool());
            break;
        default:
            break;
        }
    }
    return PackageManagerPage::eventFilter(object, event);
}
