/*
 * Checks the proxy and server credentials dialogs, and the functions that ask through them. The
 * first tests build the dialogs directly and read their fields by object name, empty and
 * prefilled. The others call askForProxyCredentials and askForServerCredentials, with a hook that
 * answers in place of a user or with the message box handler told that nobody can answer. Hook and
 * handler flag outlive a single test, so both have to be set back.
 */
#include "metadata/authenticationdialogs.h"

#include "common/orvantest.h"
#include "common/screenshot.h"
#include "foundation/messageboxhandler.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

using namespace Korvex;

namespace {

// Shows the window first and leaves it open; it goes away when the caller's dialog is destroyed.
void saveScreenshot(QWidget *window, const QString &name)
{
    window->show();
    OrvanTest::saveScreenshot(window, OrvanTest::binaryPath(QStringLiteral("artefacts/authenticationdialogs")), name);
}

// Reads a child by object name, trying a line edit before a label. An unknown name gives
// "<missing>" rather than a null pointer, so a renamed widget shows up as a failed comparison and
// not as a crash.
QString text(QWidget *dialog, const char *name)
{
    if (auto *edit = dialog->findChild<QLineEdit *>(QLatin1String(name)))
        return edit->text();
    if (auto *label = dialog->findChild<QLabel *>(QLatin1String(name)))
        return label->text();
    return QStringLiteral("<missing>");
}

} // namespace

class tst_AuthenticationDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, also after a failed one, so that no hook answers the dialogs
    // of the next test.
    void cleanup() { setCredentialsDialogHook(nullptr); }

    void proxyDialog()
    {
        QNetworkProxy empty(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        ProxyCredentialsDialog dialog(empty);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
        QCOMPARE(text(&dialog, "infotext"),
                 QStringLiteral("The proxy proxy.example:3128 requires a username and password."));
        QCOMPARE(text(&dialog, "usernameLineEdit"), QString());
        QCOMPARE(dialog.findChild<QLineEdit *>("passwordLineEdit")->echoMode(), QLineEdit::Password);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        saveScreenshot(&dialog, "proxy");

        // The dialog takes its initial fields from the proxy passed to it. The first dialog was
        // built before these calls, so a second one is needed to see them.
        empty.setUser(QStringLiteral("known"));
        empty.setPassword(QStringLiteral("pw"));
        ProxyCredentialsDialog filled(empty);
        QCOMPARE(filled.userName(), QStringLiteral("known"));
        QCOMPARE(filled.password(), QStringLiteral("pw"));
    }

    void serverDialog()
    {
        FileTaskItem item(QStringLiteral("http://example.org/Updates.xml"));
        ServerAuthenticationDialog dialog(QStringLiteral("realm at example.org"), item);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Requires Authentication"));
        QCOMPARE(text(&dialog, "siteDescription"), QStringLiteral("realm at example.org"));
        QCOMPARE(dialog.user(), QString());
        QCOMPARE(dialog.password(), QString());
        saveScreenshot(&dialog, "server");

        QAuthenticator auth;
        auth.setUser(QStringLiteral("u"));
        auth.setPassword(QStringLiteral("p"));
        // Known credentials travel inside the task item, as a QAuthenticator under the
        // Authenticator key.
        item.insert(Authenticator, QVariant::fromValue(auth));
        ServerAuthenticationDialog filled(QString(), item);
        QCOMPARE(filled.user(), QStringLiteral("u"));
        QCOMPARE(filled.password(), QStringLiteral("p"));
    }

    void askThroughTheHook()
    {
        // The hook gets the finished dialog and returns its result code. Text it puts into the
        // field must come back through the user argument, just as if typed.
        setCredentialsDialogHook([](QDialog *dialog) {
            dialog->findChild<QLineEdit *>("userEdit")->setText(QStringLiteral("typed"));
            return int(QDialog::Accepted);
        });
        QString user, password;
        QVERIFY(askForServerCredentials(QString(), FileTaskItem(), &user, &password));
        QCOMPARE(user, QStringLiteral("typed"));

        // A rejected dialog makes the asking function return false.
        setCredentialsDialogHook([](QDialog *) { return int(QDialog::Rejected); });
        QVERIFY(!askForProxyCredentials(QNetworkProxy(), &user, &password));
    }

    // A run nobody can answer shows no dialog: the question is reported as
    // unanswered (which ends such a run) and counts as refused.
    void nobodyToAsk()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setNobodyToAsk(true);
        // Each emission carries the dialog's name and then the text of the question.
        QSignalSpy unanswered(handler, &MessageBoxHandler::unanswered);
        // A dialog shown all the same is closed, so that the test fails
        // rather than waits.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        // A modal dialog runs its own event loop, in which this timer still fires. It repeats
        // every two seconds, so a second dialog would be closed as well.
        closer.start(2000);
        QString user = QStringLiteral("kept"), password;
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        QVERIFY(!askForProxyCredentials(proxy, &user, &password));
        QVERIFY(!askForServerCredentials(QStringLiteral("content at example.org"), FileTaskItem(),
                                         &user, &password));
        // The handler is shared by the whole process. The flag is cleared ahead of the
        // comparisons, as a failing one returns at once.
        handler->setNobodyToAsk(false);
        QCOMPARE(user, QStringLiteral("kept"));
        // One report for each of the two questions, in the order asked.
        QCOMPARE(unanswered.count(), 2);
        QCOMPARE(unanswered.at(0).at(0).toString(), QStringLiteral("ProxyCredentialsDialog"));
        QCOMPARE(unanswered.at(0).at(1).toString(),
                 QStringLiteral("The proxy proxy.example:3128 requires a username and password."));
        QCOMPARE(unanswered.at(1).at(0).toString(), QStringLiteral("ServerAuthenticationDialog"));
        // The fixed sentence comes first and the site description given by the caller is appended
        // to it.
        QCOMPARE(unanswered.at(1).at(1).toString(),
                 QStringLiteral("You need to supply a username and password to access this site. "
                                "content at example.org"));
    }
};

ORVAN_TEST_GUI_MAIN(tst_AuthenticationDialogs)
#include "tst_authenticationdialogs.moc"
