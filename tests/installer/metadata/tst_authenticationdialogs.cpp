#include "metadata/authenticationdialogs.h"

#include "common/orvantest.h"
#include "common/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

using namespace Korvex;

namespace {

void saveScreenshot(QWidget *window, const QString &name)
{
    window->show();
    OrvanTest::saveScreenshot(window, OrvanTest::binaryPath(QStringLiteral("artefacts/authenticationdialogs")), name);
}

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
        item.insert(Authenticator, QVariant::fromValue(auth));
        ServerAuthenticationDialog filled(QString(), item);
        QCOMPARE(filled.user(), QStringLiteral("u"));
        QCOMPARE(filled.password(), QStringLiteral("p"));
    }

    void askThroughTheHook()
    {
        setCredentialsDialogHook([](QDialog *dialog) {
            dialog->findChild<QLineEdit *>("userEdit")->setText(QStringLiteral("typed"));
            return int(QDialog::Accepted);
        });
        QString user, password;
        QVERIFY(askForServerCredentials(QString(), FileTaskItem(), &user, &password));
        QCOMPARE(user, QStringLiteral("typed"));

        setCredentialsDialogHook([](QDialog *) { return int(QDialog::Rejected); });
        QVERIFY(!askForProxyCredentials(QNetworkProxy(), &user, &password));
    }
};

ORVAN_TEST_GUI_MAIN(tst_AuthenticationDialogs)
#include "tst_authenticationdialogs.moc"
