/*
 * Funnels four kinds of message box into ask(), which either hands the request to an installed
 * answerer or builds and runs a real modal box. The answerer is one process-wide function object,
 * so setting it affects all later boxes, whoever raises them.
 */
#include "core/launchermessagebox.h"

#include <QDebug>

namespace {

// Allocated on first use and never deleted, so a box raised while static objects are being built
// or destroyed still finds a valid function object.
LauncherMessageBox::Answerer &answerer()
{
    static LauncherMessageBox::Answerer *a = new LauncherMessageBox::Answerer;
    return *a;
}

} // namespace

void LauncherMessageBox::setAnswerer(Answerer a)
{
    answerer() = std::move(a);
}

QMessageBox::StandardButton LauncherMessageBox::ask(QWidget *parent, const Request &request)
{
    // An empty std::function tests false. With an answerer set, no widget is made, nothing is
    // logged and parent goes unused.
    if (answerer())
        return answerer()(request);
    // A box stops whatever the user was doing: the log says which one.
    qInfo().noquote() << "Showing message box" << request.title << "-" << request.text;
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    box.setDefaultButton(request.defaultButton);
    box.setInformativeText(request.informativeText);
    // exec() runs a nested event loop, so other events are handled before the answer is there. It
    // returns an int that holds the value of the button pressed.
    return QMessageBox::StandardButton(box.exec());
}

QMessageBox::StandardButton LauncherMessageBox::question(QWidget *parent, const QString &title, const QString &text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton)
{
    return ask(parent, { QMessageBox::Question, title, text, buttons, defaultButton });
}

QMessageBox::StandardButton LauncherMessageBox::warning(QWidget *parent, const QString &title, const QString &text,
                                                        QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return ask(parent, { QMessageBox::Warning, title, text, buttons, defaultButton });
}

QMessageBox::StandardButton LauncherMessageBox::critical(QWidget *parent, const QString &title, const QString &text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton)
{
    return ask(parent, { QMessageBox::Critical, title, text, buttons, defaultButton });
}

QMessageBox::StandardButton LauncherMessageBox::information(QWidget *parent, const QString &title, const QString &text,
                                                            const QString &informativeText,
                                                            QMessageBox::StandardButtons buttons,
                                                            QMessageBox::StandardButton defaultButton)
{
    // informativeText comes last in the braces because it is the last member of Request; the other
    // three kinds leave it out and get the member's default.
    return ask(parent, { QMessageBox::Information, title, text, buttons, defaultButton, informativeText });
}
