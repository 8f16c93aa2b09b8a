#include "foundation/messageboxhandler.h"
#include "common/orvantest.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {

QStringList s_messages;
QtMessageHandler s_previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_messages.append(message);
    if (s_previousHandler && type != QtDebugMsg)
        s_previousHandler(type, context, message);
}

using Buttons = QMessageBox::StandardButtons;
using Button = QMessageBox::StandardButton;
using Handler = Korvex::MessageBoxHandler;

// Answers the next real box by checking and clicking its default button, so
// that the test never waits on a user.
void answerNextBoxWithDefault(Button *defaultSeen)
{
    QTimer::singleShot(0, [defaultSeen]() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            *defaultSeen = box->standardButton(box->defaultButton());
            if (box->defaultButton())
                box->defaultButton()->click();
            else
                box->reject();
            return;
        }
    });
}

} // namespace

Q_DECLARE_METATYPE(QMessageBox::StandardButtons)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(Korvex::MessageBoxHandler::AutomaticAction)

class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { s_previousHandler = qInstallMessageHandler(capture); }
    void cleanupTestCase() { qInstallMessageHandler(s_previousHandler); }

    void init()
    {
        s_messages.clear();
        Handler::instance()->setAutomaticAction(Handler::None);
    }

    void automaticAction_data()
    {
        QTest::addColumn<Handler::AutomaticAction>("action");
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<Button>("answer");
        QTest::newRow("accept yes/no") << Handler::Accept << Buttons(QMessageBox::Yes | QMessageBox::No) << QMessageBox::Yes;
        QTest::newRow("reject yes/no") << Handler::Reject << Buttons(QMessageBox::Yes | QMessageBox::No) << QMessageBox::No;
        QTest::newRow("accept ok/cancel") << Handler::Accept << Buttons(QMessageBox::Ok | QMessageBox::Cancel) << QMessageBox::Ok;
        QTest::newRow("reject ok/cancel") << Handler::Reject << Buttons(QMessageBox::Ok | QMessageBox::Cancel) << QMessageBox::Cancel;
        QTest::newRow("accept cancel/close") << Handler::Accept << Buttons(QMessageBox::Cancel | QMessageBox::Close) << QMessageBox::Cancel;
        QTest::newRow("reject cancel/close") << Handler::Reject << Buttons(QMessageBox::Cancel | QMessageBox::Close) << QMessageBox::Close;
        QTest::newRow("accept help only") << Handler::Accept << Buttons(QMessageBox::Help) << QMessageBox::Help;
        QTest::newRow("reject ok only") << Handler::Reject << Buttons(QMessageBox::Ok) << QMessageBox::Ok;
        QTest::newRow("accept retry/ignore/abort") << Handler::Accept << Buttons(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Abort) << QMessageBox::Retry;
        QTest::newRow("reject retry/ignore/abort") << Handler::Reject << Buttons(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Abort) << QMessageBox::Abort;
        QTest::newRow("accept nothing offered") << Handler::Accept << Buttons() << QMessageBox::NoButton;
        QTest::newRow("reject nothing offered") << Handler::Reject << Buttons() << QMessageBox::NoButton;
    }
    void automaticAction()
    {
        QFETCH(Handler::AutomaticAction, action);
        QFETCH(Buttons, buttons);
        QFETCH(Button, answer);
        Handler::instance()->setAutomaticAction(action);
        QCOMPARE(Handler::question(nullptr, QStringLiteral("someQuestion"), QStringLiteral("t"),
                                   QStringLiteral("x"), buttons),
                 answer);
        QCOMPARE(Handler::instance()->automaticButton(buttons), answer);
    }

    // Switching between the actions gives exactly the reversed order, and
    // setting one action twice does not reverse it back.
    void rejectIsTheReverseOfAccept()
    {
        const QList<Button> accept = {
            QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
            QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
            QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
            QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
            QMessageBox::No, QMessageBox::NoToAll};
        Handler *handler = Handler::instance();
        const auto order = [handler]() {
            QList<Button> picked;
            Buttons remaining;
            for (uint bit = QMessageBox::Ok; bit <= uint(QMessageBox::RestoreDefaults); bit <<= 1)
                remaining |= Button(bit);
            while (true) {
                const Button next = handler->automaticButton(remaining);
                if (next == QMessageBox::NoButton)
                    return picked;
                picked.append(next);
                remaining &= ~Buttons(next);
            }
        };
        handler->setAutomaticAction(Handler::Accept);
        QCOMPARE(order(), accept);
        handler->setAutomaticAction(Handler::Reject);
        handler->setAutomaticAction(Handler::Reject);
        QList<Button> reversed = accept;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(order(), reversed);
        handler->setAutomaticAction(Handler::None);
        QCOMPARE(order(), QList<Button>());
    }

    void answerByIdentifierWins()
    {
        Handler *handler = Handler::instance();
        handler->setAutomaticAction(Handler::Accept);
        handler->setAutomaticAnswer(QStringLiteral("installationErrorWithRetry"), QMessageBox::Cancel);
        // Returned as stored, even when it is not among the offered buttons.
        QCOMPARE(Handler::critical(nullptr, QStringLiteral("installationErrorWithRetry"),
                                   QStringLiteral("t"), QStringLiteral("x"),
                                   QMessageBox::Retry | QMessageBox::Ignore),
                 QMessageBox::Cancel);
        // Other identifiers still follow the action.
        QCOMPARE(Handler::critical(nullptr, QStringLiteral("other"), QStringLiteral("t"),
                                   QStringLiteral("x"), QMessageBox::Retry | QMessageBox::Ignore),
                 QMessageBox::Retry);
        // The stored answer holds without any action, and can be replaced.
        handler->setAutomaticAction(Handler::None);
        handler->setAutomaticAnswer(QStringLiteral("installationErrorWithRetry"), QMessageBox::Ignore);
        QCOMPARE(Handler::warning(nullptr, QStringLiteral("installationErrorWithRetry"),
                                  QStringLiteral("t"), QStringLiteral("x"),
                                  QMessageBox::Retry | QMessageBox::Ignore),
                 QMessageBox::Ignore);
    }

    // With nobody to ask, a box that nothing answers is not shown: it is
    // reported and given its most careful button; answers set for the run
    // still win.
    void nobodyToAskReportsWhatNothingAnswers()
    {
        Handler *handler = Handler::instance();
        QSignalSpy unanswered(handler, &Handler::unanswered);
        handler->setNobodyToAsk(true);
        handler->setAutomaticAnswer(QStringLiteral("answered"), QMessageBox::Yes);
        const Button careful = Handler::question(nullptr, QStringLiteral("unasked"),
            QStringLiteral("t"), QStringLiteral("Keep the folder?"), QMessageBox::Yes | QMessageBox::No);
        const Button stored = Handler::question(nullptr, QStringLiteral("answered"),
            QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Yes | QMessageBox::No);
        const bool fixed = handler->isAnswerFixed(QStringLiteral("unasked"));
        handler->setAutomaticAction(Handler::Accept);
        const Button accepted = Handler::question(nullptr, QStringLiteral("unasked"),
            QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Yes | QMessageBox::No);
        handler->setNobodyToAsk(false);

        QCOMPARE(careful, QMessageBox::No);
        QCOMPARE(stored, QMessageBox::Yes);
        QCOMPARE(accepted, QMessageBox::Yes);
        QVERIFY(fixed);
        QCOMPARE(unanswered.count(), 1);
        QCOMPARE(unanswered.first(),
                 (QVariantList{QStringLiteral("unasked"), QStringLiteral("Keep the folder?")}));
        QCOMPARE(handler->lastText(), QStringLiteral("x"));
    }

    // One line per box, before the answer is decided, with the identifier,
    // title and text quoted.
    void everyBoxIsLogged()
    {
        Handler *handler = Handler::instance();
        handler->setAutomaticAnswer(QStringLiteral("fixed"), QMessageBox::Ok);
        handler->setAutomaticAction(Handler::Reject);
        Handler::critical(nullptr, QStringLiteral("fixed"), QStringLiteral("Title"), QStringLiteral("Text"));
        Handler::information(nullptr, QStringLiteral("info"), QStringLiteral("A \"quoted\" title"),
                             QStringLiteral("line\nbreak"));
        handler->question(QStringLiteral("ask"), QStringLiteral("Q"), QStringLiteral("Sure?"));
        handler->warning(QStringLiteral("warn"), QStringLiteral("W"), QStringLiteral("C:\\dir"));
        QCOMPARE(s_messages, (QStringList{
            QStringLiteral("Created critical message box \"fixed\": \"Title\", \"Text\""),
            QStringLiteral("Created information message box \"info\": \"A \\\"quoted\\\" title\", \"line\\nbreak\""),
            QStringLiteral("Created question message box \"ask\": \"Q\", \"Sure?\""),
            QStringLiteral("Created warning message box \"warn\": \"W\", \"C:\\\\dir\"")}));
    }

    // Scripts call the handler through the meta-object system, also with
    // the buttons and the default button left out.
    void scriptFormsDefaultTheirButtons()
    {
        Handler *handler = Handler::instance();
        handler->setAutomaticAction(Handler::Reject);
        int answer = -1;
        QVERIFY(QMetaObject::invokeMethod(handler, "question", Q_RETURN_ARG(int, answer),
                                          Q_ARG(QString, QStringLiteral("q")),
                                          Q_ARG(QString, QStringLiteral("t")),
                                          Q_ARG(QString, QStringLiteral("x"))));
        QCOMPARE(answer, int(QMessageBox::No));
        for (const char *method : {"critical", "information", "warning"}) {
            answer = -1;
            QVERIFY(QMetaObject::invokeMethod(handler, method, Q_RETURN_ARG(int, answer),
                                              Q_ARG(QString, QStringLiteral("b")),
                                              Q_ARG(QString, QStringLiteral("t")),
                                              Q_ARG(QString, QStringLiteral("x"))));
            QCOMPARE(answer, int(QMessageBox::Ok));
        }
        answer = -1;
        QVERIFY(QMetaObject::invokeMethod(handler, "warning", Q_RETURN_ARG(int, answer),
                                          Q_ARG(QString, QStringLiteral("b")),
                                          Q_ARG(QString, QStringLiteral("t")),
                                          Q_ARG(QString, QStringLiteral("x")),
                                          Q_ARG(QMessageBox::StandardButtons,
                                                QMessageBox::Save | QMessageBox::Discard)));
        QCOMPARE(answer, int(QMessageBox::Discard));
    }

    void realBoxDefaultButton_data()
    {
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<Button>("defaultButton");
        QTest::addColumn<Button>("expectedDefault");
        QTest::newRow("first accepting button") << Buttons(QMessageBox::Ok | QMessageBox::Cancel)
                                                << QMessageBox::NoButton << QMessageBox::Ok;
        QTest::newRow("given default") << Buttons(QMessageBox::Ok | QMessageBox::Cancel)
                                       << QMessageBox::Cancel << QMessageBox::Cancel;
    }
    void realBoxDefaultButton()
    {
        QFETCH(Buttons, buttons);
        QFETCH(Button, defaultButton);
        QFETCH(Button, expectedDefault);
        Button seen = QMessageBox::NoButton;
        answerNextBoxWithDefault(&seen);
        const Button answer = Handler::information(nullptr, QStringLiteral("shown"), QStringLiteral("t"),
                                                   QStringLiteral("x"), buttons, defaultButton);
        QCOMPARE(seen, expectedDefault);
        QCOMPARE(answer, expectedDefault);
    }

    void bestParentIsTheActiveWindow()
    {
        QWidget window;
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(Handler::bestParentWidget(), &window);
    }
};

ORVAN_TEST_GUI_MAIN(tst_MessageBoxHandler)
#include "tst_messageboxhandler.moc"
