#ifndef KORVEX_MESSAGEBOXHANDLER_H
#define KORVEX_MESSAGEBOXHANDLER_H

#include <QHash>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>

namespace Korvex {

// Every question or notice of the installer goes through this object. Each
// box has a stable identifier, so that runs without a user can be answered in
// advance: by an answer stored for the identifier, or by accepting or
// rejecting whatever is offered. Every box is logged, shown or not.
class MessageBoxHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MessageBoxHandler)

public:
    enum AutomaticAction {
        None = 0,
        Accept = 1,
        Reject = 2
    };
    Q_ENUM(AutomaticAction)

    enum MessageType {
        criticalType = 0,
        informationType = 1,
        questionType = 2,
        warningType = 3
    };

    // The one handler, a child of the application; null once the application
    // has ended (the static forms below then answer the default button).
    static MessageBoxHandler *instance();
    static QWidget *bestParentWidget();

    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button);
    void setAutomaticAction(AutomaticAction action);
    AutomaticAction automaticAction() const { return m_automaticAction; }
    // Whether a box of this identifier is answered without asking anyone:
    // no window system, an answer stored for it, an automatic action, or a
    // run with nobody to ask.
    bool isAnswerFixed(const QString &identifier) const;

    // A run nobody can answer (no screen, or a script drives it): a box
    // without a stored answer or an automatic action is not shown, but
    // reported through unanswered() and given the most careful of its
    // buttons, as a rejecting run would.
    void setNobodyToAsk(bool nobody) { m_nobodyToAsk = nobody; }
    bool nobodyToAsk() const { return m_nobodyToAsk; }
    // Tells that nothing in the run answers what identifier asks (a box or
    // a wizard page), with the text the user would have been shown.
    void reportUnanswered(const QString &identifier, const QString &text);

    // How many boxes were asked so far, and the text of the last one.
    int boxCount() const { return m_boxCount; }
    QString lastText() const { return m_lastText; }

    // The first button of the current preference order that is among the
    // offered ones; NoButton when none is or no automatic action is set.
    QMessageBox::StandardButton automaticButton(QMessageBox::StandardButtons buttons) const;

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);

    // The forms scripts call; the parent is bestParentWidget().
    Q_INVOKABLE int critical(const QString &identifier, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton) const;
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton) const;
    Q_INVOKABLE int question(const QString &identifier, const QString &title,
        const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton button = QMessageBox::NoButton) const;
    Q_INVOKABLE int warning(const QString &identifier, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton) const;

    // Other texts for some of the offered buttons, by button.
    using ButtonTexts = QMap<QMessageBox::StandardButton, QString>;

    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton,
        const ButtonTexts &buttonTexts = ButtonTexts()) const;

    static QMessageBox::StandardButton execMessageBox(QWidget *parent, QMessageBox::Icon icon,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton button, const ButtonTexts &buttonTexts = ButtonTexts());

Q_SIGNALS:
    // Nothing answers identifier in a run nobody can answer; the run must end.
    void unanswered(const QString &identifier, const QString &text);

private:
    explicit MessageBoxHandler(QObject *parent);

    bool m_nobodyToAsk = false;
    mutable int m_boxCount = 0;
    mutable QString m_lastText;
    AutomaticAction m_automaticAction = None;
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;
};

} // namespace Korvex

#endif // KORVEX_MESSAGEBOXHANDLER_H
