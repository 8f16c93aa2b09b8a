#include "foundation/messageboxhandler.h"
#include "common/orvantest.h"

#include <QThread>
#include <QVector>

// Without a GUI application nothing can be shown, and neither stored answers
// nor the automatic action are consulted: every box answers its default.
class tst_MessageBoxHandlerNoGui : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the handler is made by whichever thread asks first, at
    // once by several, and still belongs to the application.
    void firstUseFromWorkerThreads()
    {
        using Handler = Korvex::MessageBoxHandler;
        QVector<Handler *> seen(8, nullptr);
        QVector<QThread *> threads;
        for (int i = 0; i < seen.size(); ++i)
            threads.append(QThread::create([&seen, i] { seen[i] = Handler::instance(); }));
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        Handler *handler = Handler::instance();
        for (Handler *other : seen)
            QCOMPARE(other, handler);
        QCOMPARE(handler->thread(), QCoreApplication::instance()->thread());
        QCOMPARE(handler->parent(), QCoreApplication::instance());
    }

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
