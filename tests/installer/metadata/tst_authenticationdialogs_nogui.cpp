#include "metadata/authenticationdialogs.h"

#include "common/orvantest.h"

using namespace Korvex;

// A console run has nobody to ask: every question counts as refused, and no
// widget is made (which would abort without a widget application).
class tst_AuthenticationDialogsNoGui : public QObject
{
    Q_OBJECT

private slots:
    void refusedWithoutWidgets()
    {
        QString user = QStringLiteral("kept"), password;
        QVERIFY(!askForProxyCredentials(QNetworkProxy(), &user, &password));
        QVERIFY(!askForServerCredentials(QString(), FileTaskItem(), &user, &password));
        QCOMPARE(user, QStringLiteral("kept"));
    }
};

ORVAN_TEST_MAIN(tst_AuthenticationDialogsNoGui)
#include "tst_authenticationdialogs_nogui.moc"
