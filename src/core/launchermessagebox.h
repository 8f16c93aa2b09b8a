/*
 * Declares a class of static functions: four entry points that differ in icon and default
 * arguments, and a hook that takes over the answering. Each call is packed into one Request, so an
 * answerer gets the same content that a real box would show.
 */
#ifndef LAUNCHER_LAUNCHERMESSAGEBOX_H
#define LAUNCHER_LAUNCHERMESSAGEBOX_H

#include <QMessageBox>
#include <QString>

#include <functional>

// Every question and message box of the launcher goes through here, so that
// a test can answer instead of a user.
class LauncherMessageBox
{
public:
    // Filled by position in the .cpp file, so the member order matters: a member that is moved or
    // put in between shifts the values of each braced list there.
    struct Request
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        // NoButton leaves the choice of the default button to QMessageBox.
        QMessageBox::StandardButton defaultButton;
        // Has an initializer so that the braced lists without this text stay valid.
        QString informativeText = QString();
    };
    using Answerer = std::function<QMessageBox::StandardButton(const Request &)>;

    // Unlike the other three, a question has no default for buttons: the caller must name the
    // choices.
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // informativeText stands before the buttons and has no default, so a caller without such a
    // text must pass an empty one.
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                                   const QString &informativeText,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::Ok);
    // While set, boxes are not shown: the answerer decides. An empty
    // function shows them again.
    static void setAnswerer(Answerer answerer);

private:
    // parent stays outside Request because only a real box uses it.
    static QMessageBox::StandardButton ask(QWidget *parent, const Request &request);
};

#endif // LAUNCHER_LAUNCHERMESSAGEBOX_H
