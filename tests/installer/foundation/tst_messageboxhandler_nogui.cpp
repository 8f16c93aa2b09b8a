#include "foundation/messageboxhandler.h"
#include "common/orvantest.h"

// Without a GUI application nothing can be shown, and neither stored answers
// nor the automatic action are consulted: every box answers its default.
class tst_MessageBoxHandlerNoGui : public QObject
{
    Q_OBJECT

private slots:
    void answersTheDefaultButton()
    {
        using Handler = Korvex::MessageBoxHandler;
        Handler *handler = Handler::instance();
        QCOMPARE(handler->parent(), QCoreApplication::instance());
        handler->setAutomaticAnswer(QStringLiteral("id"), QMessageBox::Yes);
        handler->setAutomaticAction(Handler::Accept);
        QCOMPARE(Handler::question(nullptr, QStringLiteral("id"), QStringLiteral("t"),
                                   QStringLiteral("x"), QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No),
                 QMessageBox::No);
        QCOMPARE(Handler::critical(nullptr, QStringLiteral("other"), QStringLiteral("t"),
                                   QStringLiteral("x")),
                 QMessageBox::NoButton);
        QCOMPARE(Handler::bestParentWidget(), nullptr);
    }
};

ORVAN_TEST_MAIN(tst_MessageBoxHandlerNoGui)
#include "tst_messageboxhandler_nogui.moc"
