/*
 * Turns each notice or question into one button, either from a fixed answer or from a dialog that
 * the user sees. The static and member forms for the four kinds of box all end in
 * showMessageBox(), which logs and counts the request and then tries the sources of an answer in a
 * fixed order, the real dialog last. The static forms reach the handler through instance(), while
 * the member forms work on the object they are called on. Stored answers, the automatic action and
 * the nobody-to-ask flag count only for boxes asked after they are set.
 */
#include "foundation/messageboxhandler.h"

#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace Korvex {

namespace {

// The order in which an accepting run picks among the offered buttons; a
// rejecting run uses it backwards.
const QList<QMessageBox::StandardButton> &acceptButtonOrder()
{
    // Names each standard button of QMessageBox, so any offered standard button is found whichever
    // way the list is walked. A button missing here could never be chosen for an unattended run.
    static const QList<QMessageBox::StandardButton> order = {
        QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
        QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
        QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
        QMessageBox::No, QMessageBox::NoToAll
    };
    return order;
}

const char *logName(MessageBoxHandler::MessageType type)
{
    // No default label, so a compiler can warn when a message type is added without a name; the
    // return below serves only values outside the enumeration.
    switch (type) {
    case MessageBoxHandler::criticalType:
        return "critical";
    case MessageBoxHandler::informationType:
        return "information";
    case MessageBoxHandler::questionType:
        return "question";
    case MessageBoxHandler::warningType:
        return "warning";
    }
    return "unknown";
}

bool isGuiApplication()
{
    // The cast yields null for a missing application as well as for one without widgets, so both
    // count as having no window system.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

QMessageBox::StandardButton show(MessageBoxHandler::MessageType type, QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    // Once the application has ended its handler has gone with it; without
    // an application nothing is shown and every box answers its default.
    if (MessageBoxHandler *handler = MessageBoxHandler::instance())
        return handler->showMessageBox(type, parent, identifier, title, text, buttons, button);
    return button;
}

} // namespace

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
{
}

MessageBoxHandler *MessageBoxHandler::instance()
{
    // Made once, thread-safely, on first use from whichever thread: it lives
    // in the application's thread as the application's child, so it goes
    // with the application's other objects.
    static const QPointer<MessageBoxHandler> handler = [] {
        // Created without a parent because moveToThread() refuses an object that has one, and a
        // parent must live in its child's thread. Hence the order: create, move, then adopt.
        auto *created = new MessageBoxHandler(nullptr);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            created->moveToThread(app->thread());
            created->setParent(app);
        }
        // The guarded pointer turns null when the application deletes its child. The initialiser
        // runs only once, so later calls get null and not a second handler.
        return QPointer<MessageBoxHandler>(created);
    }();
    return handler;
}

QWidget *MessageBoxHandler::bestParentWidget()
{
    if (!isGuiApplication())
        return nullptr;
    // A modal dialog blocks the windows beneath it, so a new box has to belong to that dialog
    // first. With no active window either, the result is null and the box has no parent.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier,
                                           QMessageBox::StandardButton button)
{
    // A second answer for the same identifier replaces the first. Whether the button is among
    // those a box offers is not checked, here or when it is used.
    m_automaticAnswers.insert(identifier, button);
}

void MessageBoxHandler::setAutomaticAction(AutomaticAction action)
{
    if (m_automaticAction == action)
        return;
    m_automaticAction = action;
    // The order is rebuilt from empty, so None leaves nothing for automaticButton() to find.
    // Reversing affects only this object's copy, not the shared list.
    m_buttonOrder.clear();
    if (action != None)
        m_buttonOrder = acceptButtonOrder();
    if (action == Reject)
        std::reverse(m_buttonOrder.begin(), m_buttonOrder.end());
}

QMessageBox::StandardButton MessageBoxHandler::automaticButton(
    QMessageBox::StandardButtons buttons) const
{
    // For Ok and Cancel, an accepting run meets Ok first and a rejecting one meets Cancel first. A
    // box with Ok alone gives Ok in both.
    for (const QMessageBox::StandardButton candidate : m_buttonOrder) {
        if (buttons & candidate)
            return candidate;
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    return show(criticalType, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    return show(informationType, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    return show(questionType, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    return show(warningType, parent, identifier, title, text, buttons, button);
}

int MessageBoxHandler::critical(const QString &identifier, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button) const
{
    // Goes straight to this object's showMessageBox(); the chosen button is returned as its
    // integer value.
    return showMessageBox(criticalType, bestParentWidget(), identifier, title, text, buttons,
                          button);
}

int MessageBoxHandler::information(const QString &identifier, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button) const
{
    return showMessageBox(informationType, bestParentWidget(), identifier, title, text,
                          buttons, button);
}

int MessageBoxHandler::question(const QString &identifier, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button) const
{
    return showMessageBox(questionType, bestParentWidget(), identifier, title, text, buttons,
                          button);
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button) const
{
    return showMessageBox(warningType, bestParentWidget(), identifier, title, text, buttons,
                          button);
}

bool MessageBoxHandler::isAnswerFixed(const QString &identifier) const
{
    // Has to name the same conditions that make showMessageBox() return before it opens a dialog;
    // a new condition there belongs here too.
    return !isGuiApplication() || m_automaticAnswers.contains(identifier) || m_automaticAction != None
        || m_nobodyToAsk;
}

void MessageBoxHandler::reportUnanswered(const QString &identifier, const QString &text)
{
    // The colon is joined to the identifier first, since the stream puts a space between items.
    // The warning is written before the signal, so it precedes whatever the receivers log.
    qWarning().noquote() << "Nothing answers" << identifier + QLatin1Char(':') << text;
    emit unanswered(identifier, text);
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type,
    QWidget *parent, const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button,
    const ButtonTexts &buttonTexts) const
{
    // Logged before anything is decided, so an unattended run's log tells
    // which questions were asked and answered for the user.
    qDebug().nospace() << "Created " << logName(type) << " message box " << identifier << ": "
                       << title << ", " << text;
    // Counted for boxes that are never shown too. Both members are mutable because this method is
    // const.
    ++m_boxCount;
    m_lastText = text;

    // Comes before the stored answers, so without a window system even an identifier with an
    // answer gets the default, which may be NoButton.
    if (!isGuiApplication())
        return button;

    // An answer for this one identifier outranks the general action: with Yes stored, a rejecting
    // run still gets Yes here.
    const auto answer = m_automaticAnswers.constFind(identifier);
    if (answer != m_automaticAnswers.constEnd())
        return answer.value();

    if (m_automaticAction != None)
        return automaticButton(buttons);

    if (m_nobodyToAsk) {
        // A box nobody sees would wait for good. The careful answer keeps
        // the run from going on with something nobody agreed to until it
        // ends.
        const_cast<MessageBoxHandler *>(this)->reportUnanswered(identifier, text);
        // The shared list is walked backwards because m_buttonOrder is empty when no automatic
        // action is set. For Yes and No, NoToAll is not offered and No is returned.
        for (auto it = acceptButtonOrder().crbegin(); it != acceptButtonOrder().crend(); ++it) {
            if (buttons & *it)
                return *it;
        }
        return button;
    }

    switch (type) {
    case criticalType:
        return execMessageBox(parent, QMessageBox::Critical, title, text, buttons, button,
                              buttonTexts);
    case informationType:
        return execMessageBox(parent, QMessageBox::Information, title, text, buttons, button,
                              buttonTexts);
    case questionType:
        return execMessageBox(parent, QMessageBox::Question, title, text, buttons, button,
                              buttonTexts);
    case warningType:
        return execMessageBox(parent, QMessageBox::Warning, title, text, buttons, button,
                              buttonTexts);
    }
    return button;
}

QMessageBox::StandardButton MessageBoxHandler::execMessageBox(QWidget *parent,
    QMessageBox::Icon icon, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button,
    const ButtonTexts &buttonTexts)
{
    // Starts with no buttons, so that each can be given its text and considered as the default
    // while it is added below.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    QDialogButtonBox *buttonBox = box.findChild<QDialogButtonBox *>();
    // Each standard button is a single bit, so doubling from Ok to RestoreDefaults visits them all
    // in ascending value.
    for (uint bit = QMessageBox::Ok; bit <= uint(QMessageBox::RestoreDefaults); bit <<= 1) {
        const auto standard = QMessageBox::StandardButton(bit);
        if (!(buttons & standard))
            continue;
        QPushButton *added = box.addButton(standard);
        if (buttonTexts.contains(standard))
            added->setText(buttonTexts.value(standard));
        // The first match stays the default. With NoButton requested and Ok and Cancel offered, Ok
        // has the accept role and is taken; Yes has a role of its own and is not picked this way.
        if (box.defaultButton())
            continue;
        if (button == QMessageBox::NoButton) {
            if (buttonBox && buttonBox->buttonRole(added) == QDialogButtonBox::AcceptRole)
                box.setDefaultButton(added);
        } else if (standard == button) {
            box.setDefaultButton(added);
        }
    }

    const int result = box.exec();
    if (result == -1)
        return QMessageBox::Cancel;
    // Looked up by the button object, so a replaced text does not change the result.
    return box.standardButton(box.clickedButton());
}

} // namespace Korvex
