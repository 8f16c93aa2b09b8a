/*
 * Drives SettingsDialog through its child widgets, found by object name, and compares what it
 * shows and stores with the Settings singleton. The tests put values in Settings before they build
 * the dialog, because its controls are filled from them; OK must then write the choices back and
 * Cancel must not. Settings outlives the single test, so init() puts back the values that the
 * tests change, apart from the thread count. The edition and the permission for Development are
 * set once, before a dialog exists.
 */
#include "common/orvantest.h"
#include "src/launcheruifixture.h"

#include "content/servermanager.h"
#include "core/launcherstore.h"
#include "core/settings.h"
#include "ui/settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTranslator>

#include <algorithm>

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

    static QCheckBox *box(QDialog &dialog, const char *name) { return dialog.findChild<QCheckBox *>(QLatin1String(name)); }
    // click() emits its signal before it returns, so the tests read the result and the settings
    // straight after this call, without an event loop.
    static void clickOk(QDialog &dialog) { dialog.findChild<QPushButton *>(QStringLiteral("ok"))->click(); }

private slots:
    void initTestCase()
    {
        LauncherUi::useTestEdition();
        // Development is offered only to permitted users.
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher", "--dev-mode" });
    }

    // Runs before each test and each data row. Without it a value stored by one row would already
    // be there for the next, and a check that nothing was stored would prove nothing.
    void init()
    {
        Settings *settings = Settings::instance();
        settings->setLauncherType(0);
        settings->setIgnoreCertErrors(false);
        settings->setShouldMinimizeToTray(false);
        settings->setEnabledTestServers({});
    }

    void showsTheStoredValues()
    {
        Settings *settings = Settings::instance();
        settings->setShouldMinimizeToTray(true);
        // This setter takes a position in the list of choices, while resManThreadCount() gives the
        // number itself.
        settings->setResManThreadCountIndex(2); // "4"
        settings->setLauncherType(1);
        SettingsDialog dialog;
        dialog.show();
        LauncherUi::saveScreenshot(&dialog, "src_settingsdialog", "settingsdialog");
        auto *type = dialog.findChild<QComboBox *>("versionType");
        // The third entry, index 2, is Development; it is there because initTestCase() passed
        // --dev-mode.
        QCOMPARE(type->count(), 3);
        QCOMPARE(type->currentIndex(), 1);
        QVERIFY(box(dialog, "minimizeToTray")->isChecked());
        QCOMPARE(dialog.findChild<QComboBox *>("threadCount")->currentText(), QStringLiteral("4"));
        // Only the servers that are not main servers are offered.
        const auto tests = dialog.findChildren<QCheckBox *>(QRegularExpression("^testServer_"));
        QCOMPARE(tests.size(), 1);
        QCOMPARE(tests.first()->text(), QStringLiteral("Terra"));
        QVERIFY(!tests.first()->isChecked());
        // Enter presses Cancel.
        QVERIFY(dialog.findChild<QPushButton *>("cancel")->isDefault());
    }

    // "asked" holds the beginnings of the expected questions in their order, and "stored" tells
    // whether OK may save. Type 2 raises the Development question, ignoreCerts the certificate
    // one.
    void warningsGuardOk_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("ignoreCerts");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("stored");

        const QString dev = "A Development version";
        const QString cert = "If you choose to ignore certificate errors";
        QTest::newRow("development declined") << 2 << false << QList<int>{ QMessageBox::No } << QStringList{ dev } << false;
        QTest::newRow("development accepted") << 2 << false << QList<int>{ QMessageBox::Yes } << QStringList{ dev } << true;
        QTest::newRow("certificates declined") << 0 << true << QList<int>{ QMessageBox::No } << QStringList{ cert } << false;
        QTest::newRow("both accepted") << 2 << true << QList<int>{ QMessageBox::Yes, QMessageBox::Yes }
                                       << QStringList{ dev, cert } << true;
        // One No is enough to stop the whole save: Development was accepted here, yet neither the
        // type nor the tray option may be stored.
        QTest::newRow("second declined") << 2 << true << QList<int>{ QMessageBox::Yes, QMessageBox::No }
                                         << QStringList{ dev, cert } << false;
        QTest::newRow("release, no question") << 1 << false << QList<int>{} << QStringList{} << true;
    }

    void warningsGuardOk()
    {
        QFETCH(int, type);
        QFETCH(bool, ignoreCerts);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, asked);
        QFETCH(bool, stored);
        Settings *settings = Settings::instance();
        // Already set from an earlier run: asked again all the same.
        settings->setIgnoreCertErrors(ignoreCerts);
        // The answers have to be queued before OK is clicked, since the questions are asked and
        // answered inside that click.
        LauncherUi::Boxes boxes;
        for (int answer : answers)
            boxes.answers.append(QMessageBox::StandardButton(answer));
        SettingsDialog dialog;
        dialog.findChild<QComboBox *>("versionType")->setCurrentIndex(type);
        // The tray option raises no question itself. It shows whether a refusal also holds back
        // the settings that have nothing to do with the warning.
        box(dialog, "minimizeToTray")->setChecked(true);
        clickOk(dialog);
        // The sizes are compared first, so that at(i) below stays in range when a question is left
        // out.
        QCOMPARE(boxes.asked.size(), asked.size());
        for (int i = 0; i < asked.size(); ++i) {
            QCOMPARE(boxes.asked.at(i).title, QStringLiteral("Warning"));
            QVERIFY(boxes.asked.at(i).text.startsWith(asked.at(i)));
        }
        QCOMPARE(dialog.result(), stored ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // After a refusal the type is still the 0 from init(). For "second declined" that means 0,
        // although 2 was chosen in the dialog.
        QCOMPARE(settings->launcherType(), stored ? type : 0);
        QCOMPARE(settings->shouldMinimizeToTray(), stored);
    }

    void threadCountOutsideTheChoicesBecomesDefault()
    {
        // The web side can set any number, here 6, which the list does not offer. The dialog falls
        // back to "Default", and OK then stores that as 0, so the 6 is lost even though the user
        // touched nothing.
        Settings::instance()->receiveSettingsFromWeb(QJsonObject{ { "ResManThreadCount", 6 } });
        QCOMPARE(Settings::instance()->resManThreadCount(), 6);
        SettingsDialog dialog;
        QCOMPARE(dialog.findChild<QComboBox *>("threadCount")->currentText(), QStringLiteral("Default"));
        clickOk(dialog);
        QCOMPARE(Settings::instance()->resManThreadCount(), 0);
    }

    void testServerSelection()
    {
        Settings *settings = Settings::instance();
        settings->setEnabledTestServers({ "terra" });
        SettingsDialog dialog;
        QCheckBox *terra = box(dialog, "testServer_terra");
        QVERIFY(terra->isChecked());
        // Repeated toggling must leave one state and no duplicates: after off, on, off the server
        // is out of the selection, and after the last on it is stored exactly once.
        terra->setChecked(false);
        terra->setChecked(true);
        terra->setChecked(false);
        QVERIFY(!dialog.selectedTestServers().contains("terra"));
        terra->setChecked(true);
        // Created after setEnabledTestServers() above, so it counts only what OK emits: one signal
        // for the whole save.
        QSignalSpy changed(settings, &Settings::serverListChanged);
        clickOk(dialog);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings->enabledTestServers(), QStringList{ "terra" });
        QVERIFY(settings->serverManager("terra")->isEnabled());
        // The enabled test server comes after the two main servers.
        QCOMPARE(settings->enabledServers(), (QStringList{ "sol", "luna", "terra" }));
    }

    // The default language where the locale names none is Chinese: its
    // texts in the two lists, and the labels, draw with a font that has
    // their characters (a machine set up by scripts/setup.sh has one), not
    // as empty boxes.
    void chineseTextsHaveAFont()
    {
        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral("orvanlauncher_zh"), OrvanTest::binaryPath(QStringLiteral("src"))));
        // The translator is needed only while the constructor runs, as that is where the texts are
        // translated. Taking it away afterwards keeps the later tests in English, while the
        // widgets keep the Chinese strings they were given.
        QCoreApplication::installTranslator(&chinese);
        SettingsDialog dialog;
        QCoreApplication::removeTranslator(&chinese);
        QStringList texts;
        for (const char *name : { "versionType", "threadCount" }) {
            const auto *list = dialog.findChild<QComboBox *>(QLatin1String(name));
            for (int i = 0; i < list->count(); ++i)
                texts << list->itemText(i);
        }
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        // Proves that the translation was really applied. With English texts the loop below would
        // skip nearly everything and pass without testing a thing.
        QVERIFY2(texts.contains(QStringLiteral("正式版")), qPrintable(texts.join(' ')));

        QList<QRawFont> fonts;
        // Fonts are collected from the families that claim Simplified Chinese; with none installed
        // the list is empty and the first Chinese character fails.
        for (const QString &family : QFontDatabase().families(QFontDatabase::SimplifiedChinese))
            fonts << QRawFont::fromFont(QFont(family), QFontDatabase::SimplifiedChinese);
        for (const QString &text : qAsConst(texts)) {
            for (const QChar c : text) {
                // ASCII needs no Chinese font. A mixed text is still checked for its other
                // characters.
                if (c.unicode() < 0x80)
                    continue;
                // One font among all of them is enough for a character, so a text may be covered
                // by several fonts together.
                const bool drawn = std::any_of(fonts.cbegin(), fonts.cend(),
                                               [c](const QRawFont &font) { return font.supportsCharacter(c); });
                QVERIFY2(drawn, qPrintable(QStringLiteral("no font draws %1 of \"%2\"").arg(c).arg(text)));
            }
        }
        dialog.show();
        LauncherUi::saveScreenshot(&dialog, "src_settingsdialog", "settingsdialog-zh");
    }

    void cancelStoresNothing()
    {
        Settings *settings = Settings::instance();
        SettingsDialog dialog;
        // The change is made first, so that there is something for Cancel to throw away.
        box(dialog, "minimizeToTray")->setChecked(true);
        dialog.findChild<QPushButton *>("cancel")->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!settings->shouldMinimizeToTray());
    }
};

ORVAN_TEST_GUI_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"
