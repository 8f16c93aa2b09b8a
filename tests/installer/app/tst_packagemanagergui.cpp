/*
 * Drives the installer's user interface in-process with Qt Test: wizard pages, folder rules,
 * control script callbacks, the settings dialog and the signals that tie them together. A typical
 * test builds a PackageManagerCore, sets string values on it, constructs the page, wizard or
 * dialog under test with its address, and then reads widgets, page ids, core values or signal
 * arguments. The values are set before the interface object exists, because texts and lists are
 * checked straight after construction. Questions are answered through the shared
 * MessageBoxHandler, so a test registers its reply before the step that asks. State outside the
 * objects, such as registry values and registered resources, is process-wide or longer lived and
 * needs care when tests are added or reordered.
 */
#include "app/dynamicinstallerpage.h"
#include "app/installergui.h"
#include "app/packagemanagerpages.h"
#include "app/performinstallationpage.h"
#include "app/settingsdialog.h"
#include "app/tabcontroller.h"
#include "app/targetdirectoryrules.h"
#include "apptest.h"
#include "common/orvantest.h"
#include "core/packagemanagercore.h"
#include "foundation/loggingutils.h"
#include "foundation/messageboxhandler.h"
#include "registry/registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextBrowser>
#include <QProcess>
#include <QRadioButton>
#include <QResource>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace Korvex;
using AppTest::saveScreenshot;

// Qt Test calls each private slot as a test. A slot with the suffix _data is not a test itself: it
// fills the table for the slot of the same name, which then runs once per row and picks up the
// columns with QFETCH. Column names and types in both slots must therefore match.
class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // init() runs before each test and each table row, so they all start from the same reply
        // on the shared handler. Tests that need a different one call setAutomaticAnswer() with
        // the identifier of the question, after this.
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Reject);
    }

    // The folder warning of the installation folder pages.
    void folderWarning_data()
    {
        // An empty warning column means the folder is acceptable. The other rows hold the full
        // message, so a change of wording in the rules has to be repeated here.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("warning");
        const QString tmp = QDir::tempPath();
        // Three blanks, not an empty string: blanks alone must count as no path at all.
        QTest::newRow("empty") << QStringLiteral("   ")
            << QStringLiteral("The installation path cannot be empty, please specify a valid directory.");
        QTest::newRow("relative") << QStringLiteral("games/orvan")
            << QStringLiteral("The installation path cannot be relative, please specify an absolute path.");
        QTest::newRow("non ascii") << tmp + QStringLiteral("/sp\u00e9l")
            << QStringLiteral("The path or installation directory contains non ASCII characters. "
                              "This is currently not supported! Please choose a different path or "
                              "installation directory.");
        // One slash plus 239 letters makes 240 characters. The path is absolute and plain ASCII,
        // so none of the earlier rows' warnings fits it and the length alone is at issue.
        QTest::newRow("too long") << QLatin1Char('/') + QString(239, QLatin1Char('a'))
            << QStringLiteral("The path you have entered is too long, please make sure to specify a valid path.");
        // At the end of the path the message quotes the name with its leading slash only. Inside
        // the path, as in the next row, it quotes both slashes and keeps the case as typed.
        QTest::newRow("device name") << tmp + QStringLiteral("/a/con")
            << QStringLiteral("The installation path must not contain \"/con\", please specify a valid directory.");
        QTest::newRow("device name inside") << tmp + QStringLiteral("/a/CON/x")
            << QStringLiteral("The installation path must not contain \"/CON/\", please specify a valid directory.");
        // The name begins with "con" but is not equal to it. The row guards against matching a
        // device name as a mere prefix of a folder name.
        QTest::newRow("device-like name") << tmp + QStringLiteral("/a/console") << QString();
        QTest::newRow("forbidden character") << tmp + QStringLiteral("/a|b")
            << QStringLiteral("The installation path must not contain \"|\", please specify a valid directory.");
        // The core of this test has no values set, so this row pins the default for blanks.
        QTest::newRow("blank allowed by default") << tmp + QStringLiteral("/Program Files/x") << QString();
        QTest::newRow("trailing dot") << tmp + QStringLiteral("/games.")
            << QStringLiteral("The installation path must not end with '.', please specify a valid directory.");
        QTest::newRow("plain") << tmp + QStringLiteral("/games/ORVAN") << QString();
    }
    void folderWarning()
    {
        QFETCH(QString, folder);
        QFETCH(QString, warning);
        // A fresh core for each row, with nothing set on it: the warnings checked here are those
        // that apply without configuration.
        PackageManagerCore core;
        QCOMPARE(TargetDirectoryRules::folderWarning(&core, folder), warning);
    }

    void nonEmptyHomeIsForbidden()
    {
        PackageManagerCore core;
        // The rule is about a home folder with something in it, so one file is written to make
        // sure that it is not empty.
        OrvanTest::writeFile(QDir::home().filePath(QStringLiteral("file")), "x");
        // The expected text is built from the canonical path. If the home folder is reached
        // through a symbolic link, the message has to name the resolved folder, not the link.
        QCOMPARE(TargetDirectoryRules::folderWarning(&core, QDir::homePath()),
                 QStringLiteral("As the install directory is completely deleted, installing in %1 "
                                "is forbidden.")
                     .arg(QDir::toNativeSeparators(QDir(QDir::homePath()).canonicalPath())));
    }

    void systemFolderIsForbidden()
    {
        PackageManagerCore core;
        // Passed with a trailing slash and expected back without one, so the path is normalised
        // before it is judged and shown.
        QCOMPARE(TargetDirectoryRules::folderWarning(&core, QStringLiteral("/usr/")),
                 QStringLiteral("As the install directory is completely deleted, installing in /usr "
                                "is forbidden."));
    }

    // Next on an existing folder, with the answers a user would give.
    void folderAcceptance_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("overwriteAnswer");
        QTest::addColumn<bool>("accepted");
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        // Where the answer must not matter, the row gives the one that contradicts the result.
        // Here it is No and the folder is still accepted; for "installation inside" it is Yes and
        // the folder is still refused.
        QTest::newRow("missing folder") << "true" << "<none>" << no << true;
        QTest::newRow("empty folder") << "true" << "" << no << true;
        QTest::newRow("installation inside") << "true" << "maintenancetool.exe" << yes << false;
        QTest::newRow("content, answered no") << "true" << "data.bin" << no << false;
        QTest::newRow("content, answered yes") << "true" << "data.bin" << yes << true;
        // With removal off, the user's data is not at stake, so data.bin passes although the
        // answer is No. The next row expects an empty value to act like "false".
        QTest::newRow("no removal, no question") << "false" << "data.bin" << no << true;
        QTest::newRow("removal off when empty") << "" << "data.bin" << no << true;
        // A file where the folder should go is refused even with the answer Yes.
        QTest::newRow("a file") << "true" << "<file>" << yes << false;
        // What an install or uninstall stopped half way left: the product's
        // own, taken again without a question. Once listed for uninstalling,
        // the installation is in use.
        QTest::newRow("unfinished installation")
            << "true" << "maintenancetool.created:maintenancetool.exe:app/v1.txt" << no << true;
        QTest::newRow("install stopped before the tool")
            << "true" << "maintenancetool.created:app/v1.txt" << no << true;
        // A note written beside what was there already is none of the
        // install's: the user's files stay theirs.
        QTest::newRow("note beside the user's files")
            << "true" << "saves/slot1.sav:readme-mine.txt:maintenancetool.created" << no << false;
        QTest::newRow("note beside the user's files, answered yes")
            << "true" << "readme-mine.txt:maintenancetool.created" << yes << true;
        QTest::newRow("uninstall stopped once the tool went")
            << "true" << "maintenancetool.uninstalling" << no << true;
        // The entry in the registry is what turns this row: a tool and a note are present in the
        // unfinished installation above as well, which is accepted with No, while this one is
        // refused with Yes.
        QTest::newRow("listed installation, its note left")
            << "true" << "maintenancetool.exe:maintenancetool.created:<listed>" << yes << false;
    }
    void folderAcceptance()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(QString, content);
        QFETCH(int, overwriteAnswer);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        // A name inside the temporary folder, not the temporary folder itself, so that the target
        // can also be missing or be a plain file.
        const QString folder = dir.filePath(QStringLiteral("target"));
        if (content == QLatin1String("<file>")) {
            OrvanTest::writeFile(folder, "x");
        } else if (content != QLatin1String("<none>")) {
            QVERIFY(QDir().mkpath(folder));
            // Skipping empty parts matters for the "empty folder" row: its content splits into no
            // names, so only the folder is made.
            const QStringList files = content.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            // The note and the record hold what a run writes there: no
            // other text makes them the product's.
            for (const QString &file : files) {
                QByteArray text = "x";
                // A note that is not the first name in its row waits on the first file before it
                // is written. The order of names in a row is thus part of the case:
                // "readme-mine.txt:maintenancetool.created" describes a note younger than the
                // user's file. The first name must be a real file then, as its path is used here.
                if (file.endsWith(QLatin1String(".created")) && file != files.first())
                    OrvanTest::waitUntilLaterThan(folder + QLatin1Char('/') + files.first());
                if (file.endsWith(QLatin1String(".created")))
                    text = "\n";
                else if (file.endsWith(QLatin1String(".uninstalling")))
                    text = "[General]\ndata=maintenancetool.dat\ntool=maintenancetool.exe\n"
                           "folder=.\nfiles=maintenancetool.dat\nemptyFolders=\n";
                // The marker for the registry entry is not a file name, so it is left out here and
                // handled after the loop.
                if (file != QLatin1String("<listed>"))
                    OrvanTest::writeFile(folder + QLatin1Char('/') + file, text);
            }
            if (files.contains(QStringLiteral("<listed>"))) {
                // The entry counts for this folder because its UninstallString holds the path of
                // the tool inside it, written with native separators.
                QVERIFY(Platform::Registry::setValue(
                    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion"
                                   "\\Uninstall\\{folderAcceptance}"),
                    QStringLiteral("UninstallString"),
                    QDir::toNativeSeparators(folder + QLatin1String("/maintenancetool.exe"))));
            }
        }
        PackageManagerCore core;
        core.setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        // The table stores the answer as an int, so it is cast back to a button. The answer is
        // registered under the question's identifier and must be in place before acceptFolder()
        // runs.
        handler->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"),
                                    QMessageBox::StandardButton(overwriteAnswer));
        handler->setAutomaticAnswer(QStringLiteral("TargetDirectoryInUse"), QMessageBox::Ok);
        handler->setAutomaticAnswer(QStringLiteral("WrongTargetDirectory"), QMessageBox::Ok);
        // The result is kept in a variable and the registry key removed before the comparison.
        // QCOMPARE leaves the function when it fails, and the entry would then stay behind for the
        // rows that follow.
        const bool result = TargetDirectoryRules::acceptFolder(&core, folder, nullptr);
        Platform::Registry::removeKey(QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{folderAcceptance}"));
        QCOMPARE(result, accepted);
    }

    void customIntroductionFolderGetsItsSuffix_data()
    {
        // The suffix is added once: "/Games" and "/Games/" both become "/Games/ORVAN". A path that
        // already ends in the suffix in another case, like "/Games/orvan", is kept exactly as
        // typed.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        const QString tmp = QDir::tempPath();
        QTest::newRow("plain") << tmp + QStringLiteral("/Games") << tmp + QStringLiteral("/Games/ORVAN");
        QTest::newRow("separator") << tmp + QStringLiteral("/Games/") << tmp + QStringLiteral("/Games/ORVAN");
        QTest::newRow("any case") << tmp + QStringLiteral("/Games/orvan") << tmp + QStringLiteral("/Games/orvan");
    }
    void customIntroductionFolderGetsItsSuffix()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        PackageManagerCore core;
        CustomIntroductionPage page(&core);
        page.setInstallationFolder(chosen);
        // Both the getter and the line edit are checked, since the suffix has to be visible to the
        // user and not only present in the value the page returns.
        QCOMPARE(page.installationFolder(), shown);
        QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"))->text(), shown);
    }

    // The standard installer wizard: its pages and their object names, which
    // scripts and callbacks rely on.
    void installerWizardPages()
    {
        // The core is declared before the wizard here and in the other tests. Locals are destroyed
        // in reverse order, so the wizard, which was given the core's address, goes first.
        PackageManagerCore core;
        core.setValue(QStringLiteral("Title"), QStringLiteral("Orvan"));
        InstallerGui gui(&core);
        QCOMPARE(gui.windowTitle(), QStringLiteral("Orvan Setup"));
        // QWizard returns its page ids in ascending order, so this list fixes the numeric order of
        // the ids as well as which pages exist.
        const QList<int> ids = {PackageManagerCore::Introduction,
            PackageManagerCore::TargetDirectory, PackageManagerCore::ComponentSelection,
            PackageManagerCore::LicenseCheck, PackageManagerCore::StartMenuSelection,
            PackageManagerCore::ReadyForInstallation, PackageManagerCore::PerformInstallation,
            PackageManagerCore::InstallationFinished};
        QCOMPARE(gui.pageIds(), ids);
        // Matched to the ids by position: the name at index i belongs to the page at index i. A
        // page added to one list needs its partner at the same place in the other.
        const QStringList names = {"IntroductionPage", "TargetDirectoryPage",
            "ComponentSelectionPage", "LicenseAgreementPage", "StartMenuDirectoryPage",
            "ReadyForInstallationPage", "PerformInstallationPage", "FinishedPage"};
        gui.show();
        for (int i = 0; i < ids.count(); ++i) {
            QCOMPARE(gui.page(ids.at(i))->objectName(), names.at(i));
            QCOMPARE(gui.pageByObjectName(names.at(i)), gui.page(ids.at(i)));
            // Setting the start id and restarting jumps straight to a page. Going there with
            // next() would depend on each page before it being complete and valid.
            gui.setStartId(ids.at(i));
            gui.restart();
            saveScreenshot(&gui, names.at(i));
        }
        // The expected message has to be announced before the call that logs it. Qt Test also
        // fails the test if it never arrives, so this line checks the warning as well as hiding
        // it.
        QTest::ignoreMessage(QtWarningMsg, "No page found for object name \"NoSuchPage\"");
        QCOMPARE(gui.pageByObjectName(QStringLiteral("NoSuchPage")), nullptr);
    }

    // The build this program ships: every build flag on, as a resource.
    void customInstallerWizard()
    {
        // The flags are compiled into a binary resource and loaded at run time, which lets this
        // one test see them while the others run without. The steps depend on each other: write
        // the ini and qrc files, run rcc, register the result, and only then create the core.
        QTemporaryDir dir;
        OrvanTest::writeFile(dir.filePath(QStringLiteral("config-internal.ini")),
            "[General]\ncustomInstaller=true\nofflineOnly=true\nnoCancelButton=true\n"
            "noDetails=true\npreloadPackages=true\ncustomIntroductionPage=true\n");
        OrvanTest::writeFile(dir.filePath(QStringLiteral("flags.qrc")),
            "<RCC><qresource prefix=\"/config\"><file>config-internal.ini</file></qresource></RCC>");
        QProcess rcc;
        rcc.setWorkingDirectory(dir.path());
        rcc.start(QStringLiteral(QT_RCC_EXECUTABLE),
                  {QStringLiteral("-binary"), QStringLiteral("flags.qrc"), QStringLiteral("-o"),
                   QStringLiteral("flags.rcc")});
        // Returns false as well when rcc could not be started, so the exit code below is read only
        // after a run that really ended.
        QVERIFY(rcc.waitForFinished(60000));
        QCOMPARE(rcc.exitCode(), 0);
        const QString flags = dir.filePath(QStringLiteral("flags.rcc"));
        // The prefix in the qrc file places the ini at ":/config/config-internal.ini" from here
        // until it is unregistered.
        QVERIFY(QResource::registerResource(flags));

        {
            // The inner block destroys the wizard and the core before the resource is
            // unregistered. Unregistering reports success only when nothing refers to the resource
            // any more, and the following tests must not find the flags.
            PackageManagerCore core;
            core.setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("games")));
            InstallerGui gui(&core);
            QCOMPARE(gui.windowTitle(), QStringLiteral("Orvan Online Launcher Setup"));
            // With the flags on, one custom page takes the place of the introduction and folder
            // pages, and the component, start menu and ready pages are gone. The first page
            // therefore already carries the Install button checked below.
            QCOMPARE(gui.pageIds(), QList<int>({PackageManagerCore::CustomIntroduction,
                PackageManagerCore::LicenseCheck, PackageManagerCore::PerformInstallation,
                PackageManagerCore::InstallationFinished}));
            gui.show();
            QVERIFY(!gui.button(QWizard::BackButton)->isVisible());
            QVERIFY(!gui.button(QWizard::CancelButton)->isVisible());
            QCOMPARE(gui.button(QWizard::CommitButton)->text(), QStringLiteral("&Install"));
            saveScreenshot(&gui, QStringLiteral("CustomIntroductionPage"));
            // Titles carry the larger font; subtitles stay empty.
            auto *page = qobject_cast<PackageManagerPage *>(gui.currentPage());
            QVERIFY(page->title().contains(QLatin1String("font-size: 16px;")));
            page->setPageSubTitle(QStringLiteral("ignored"));
            QVERIFY(page->subTitle().trimmed().isEmpty());
            // The fixed width follows 30 ms after start.
            QTRY_COMPARE(gui.minimumWidth(), gui.maximumWidth());
        }
        QVERIFY(QResource::unregisterResource(flags));
    }

    // The controller shows the wizard, follows the pages' wish for the
    // settings button and starts over from the first page after a restart.
    void tabControllerRestartsTheWizard()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QDir::temp().filePath(QStringLiteral("games")));
        TabController controller;
        controller.setManager(&core);
        // Created on the heap and handed to the controller, which shows it: the test never calls
        // show() itself, and init() returning 0 is followed by a visible wizard.
        auto *gui = new InstallerGui(&core);
        controller.setGui(gui);
        QCOMPARE(controller.init(), 0);
        QVERIFY(gui->isVisible());
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(gui->button(QWizard::CustomButton1)->isVisible());
        QCOMPARE(gui->button(QWizard::CustomButton1)->text(), QStringLiteral("Settings"));

        // The folder page does not want the settings button, so arriving there must hide it again.
        gui->setStartId(PackageManagerCore::TargetDirectory);
        gui->restart();
        QVERIFY(!gui->button(QWizard::CustomButton1)->isVisible());
        gui->setStartId(PackageManagerCore::Introduction);
        // A cancelled core is the state to recover from. The status is compared right after the
        // signal, without waiting, so the reset to Unfinished has to happen while the signal is
        // being handled.
        core.setCanceled();
        emit gui->gotRestarted();
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        // setStartId() does not leave the current page; it only names the page where the next
        // restart begins. The comparison after it polls, which gives a restart through the event
        // loop time to run.
        gui->setStartId(PackageManagerCore::TargetDirectory);
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
    }

    void startMenuFolders_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("storedUnder");
        // The value is told apart by case: "True" lists the user's folders only, while the lower
        // case "true" of the next row brings in those of all users.
        QTest::newRow("user only") << QStringLiteral("True") << QStringList{"Games", "Tools"}
                                   << QStringLiteral("user");
        QTest::newRow("all users, each name once") << QStringLiteral("true")
            << QStringList{"Games", "Tools", "Office"} << QStringLiteral("all");
    }
    void startMenuFolders()
    {
        QFETCH(QString, allUsers);
        QFETCH(QStringList, listed);
        QFETCH(QString, storedUnder);
        QTemporaryDir dir;
        // Games exists in both places on purpose. Merging {Games, Tools} with {Games, Office} must
        // give three names, not four.
        for (const char *folder : {"user/Games", "user/Tools", "all/Games", "all/Office"})
            QVERIFY(QDir().mkpath(dir.filePath(QLatin1String(folder))));
        PackageManagerCore core;
        // Both paths, the AllUsers value and the product name go in before the page is
        // constructed, as its list and line edit are read without entering the page.
        core.setValue(QStringLiteral("UserStartMenuProgramsPath"), dir.filePath(QStringLiteral("user")));
        core.setValue(QStringLiteral("AllUsersStartMenuProgramsPath"), dir.filePath(QStringLiteral("all")));
        core.setValue(QStringLiteral("AllUsers"), allUsers);
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Orvan"));
        StartMenuDirectoryPage page(&core);
        QListWidget *list = page.findChild<QListWidget *>();
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names.append(list->item(i)->text());
        // Both lists are sorted because the test is about which names appear, not about their
        // order in the widget.
        names.sort();
        listed.sort();
        QCOMPARE(names, listed);
        QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("StartMenuPathLineEdit"))->text(),
                 QStringLiteral("Orvan"));
        // Choosing a row and leaving the page is what stores the folder. The expected path joins
        // the base for the row with the name read from the item, for example the "all" folder
        // followed by "/Games", so it holds whatever name is listed first.
        list->setCurrentRow(0);
        page.leaving();
        QCOMPARE(core.value(QStringLiteral("StartMenuDir")),
                 dir.filePath(storedUnder) + QLatin1Char('/') + list->item(0)->text());
    }

    // Clicking a licence text checks its radio button; only accepting
    // completes the page.
    void licenceLabelsForwardClicks()
    {
        PackageManagerCore core;
        LicenseAgreementPage page(&core);
        // No wizard is involved, so the test enters the page by hand, and shows it so that its
        // labels can take mouse clicks.
        page.entering();
        page.show();
        QVERIFY(!page.isComplete());
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("AcceptLicenseLabel"))->text(),
                 QStringLiteral("I accept the licenses."));
        QTest::mouseClick(page.findChild<QLabel *>(QStringLiteral("AcceptLicenseLabel")),
                          Qt::LeftButton);
        QVERIFY(page.isComplete());
        // Rejecting after accepting must take the completeness back; the first check above only
        // covered the untouched page.
        QTest::mouseClick(page.findChild<QLabel *>(QStringLiteral("RejectLicenseLabel")),
                          Qt::LeftButton);
        QVERIFY(!page.isComplete());
    }

    void readyPageForAnUninstallation()
    {
        // The marker puts the core into uninstaller mode, on which the button text and the message
        // depend. The plain PackageManagerGui is enough here, with the ready page as its single
        // page and so its first.
        PackageManagerCore core(PackageManagerCore::UninstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/orvan"));
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Orvan"));
        PackageManagerGui gui(&core);
        // Heap allocated because setPage() gives the page to the wizard as its parent, which
        // deletes it along with itself.
        auto *page = new ReadyForInstallationPage(&core);
        gui.setPage(PackageManagerCore::ReadyForInstallation, page);
        gui.show();
        QVERIFY(page->isComplete());
        QCOMPARE(gui.button(QWizard::CommitButton)->text(), QStringLiteral("U&ninstall"));
        const QString message = page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text();
        QVERIFY(message.contains(QLatin1String("removing Orvan")));
        QVERIFY(message.contains(QLatin1String("The program directory /opt/orvan will be deleted")));
        QVERIFY(!page->findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser"))->isVisible());
        saveScreenshot(&gui, QStringLiteral("ReadyForUninstallation"));
    }

    // The restart page sits at the id directly after the finished page. It has to be there for an
    // updater and a package manager and be taken out for an uninstaller, also when the mode
    // changes while the wizard exists.
    void maintenanceWizardRestartPageFollowsTheMode()
    {
        PackageManagerCore core(PackageManagerCore::UpdaterMarker);
        MaintenanceGui gui(&core);
        QVERIFY(gui.page(PackageManagerCore::InstallationFinished + 1));
        core.setUninstaller();
        // Called by name through the meta-object system, so the slot need not be public. A renamed
        // slot would not break the build; the call would do nothing and the check after it would
        // fail.
        QMetaObject::invokeMethod(&gui, "updateRestartPage");
        QVERIFY(!gui.page(PackageManagerCore::InstallationFinished + 1));
        core.setPackageManager();
        QMetaObject::invokeMethod(&gui, "updateRestartPage");
        QVERIFY(gui.page(PackageManagerCore::InstallationFinished + 1));
    }

    // Entering pages runs the control script's callbacks, in page order.
    void controlScriptCallbacks()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        // The constructor empties "calls" and each callback appends to it, so the value records
        // the order as well as the number of calls: first an empty string, then "intro;", then
        // "intro;target;". A page entered twice would show up twice.
        OrvanTest::writeFile(script,
            "function Controller() { installer.setValue('calls', ''); }\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "  installer.setValue('calls', installer.value('calls') + 'intro;'); }\n"
            "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
            "  installer.setValue('calls', installer.value('calls') + 'target;'); }\n");
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("games")));
        InstallerGui gui(&core);
        // Loaded before show(), because showing the wizard enters the introduction page and its
        // callback must already be known.
        gui.loadControlScript(script);
        gui.show();
        gui.setStartId(PackageManagerCore::TargetDirectory);
        gui.restart();
        QCOMPARE(core.value(QStringLiteral("calls")), QStringLiteral("intro;target;"));
        // A page without a callback is only noted in the debug log.
        QTest::ignoreMessage(QtDebugMsg,
                             "Control script callback \"ComponentSelectionPageCallback\" does not exist.");
        // Moves from the folder page to the component page, for which the script defines no
        // callback. The announced debug message must appear during this step.
        gui.next();
    }

    // Cancel asks first, except on the first and the last page.
    void cancelAsksOnInnerPages_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        // On the pages without a question the registered answer is No, and the wizard closes all
        // the same. That shows the answer was not consulted.
        QTest::newRow("introduction, no question") << int(PackageManagerCore::Introduction)
                                                   << int(QMessageBox::No) << true;
        QTest::newRow("target, no") << int(PackageManagerCore::TargetDirectory)
                                    << int(QMessageBox::No) << false;
        QTest::newRow("target, yes") << int(PackageManagerCore::TargetDirectory)
                                     << int(QMessageBox::Yes) << true;
        QTest::newRow("finished, no question") << int(PackageManagerCore::InstallationFinished)
                                               << int(QMessageBox::No) << true;
    }
    void cancelAsksOnInnerPages()
    {
        QFETCH(int, page);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        PackageManagerCore core;
        InstallerGui gui(&core);
        gui.setStartId(page);
        gui.show();
        gui.restart();
        // Replaces the general reply from init() for this question only. It comes after the
        // restart, so the wizard is already on the page under test.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"),
                                                          QMessageBox::StandardButton(answer));
        gui.cancelButtonClicked();
        // Closing and the Canceled status belong together: with No on an inner page the wizard
        // stays visible and the status must not change either.
        QCOMPARE(!gui.isVisible(), closed);
        QCOMPARE(core.status() == PackageManagerCore::Canceled, closed);
    }

    // Finish on the finished page of an updater stands for its Cancel button.
    void finishOnUpdaterFinishedPageCancels_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("result");
        // The same click on the same page ends the dialog as accepted or rejected, depending only
        // on the marker given to the core.
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << int(QDialog::Accepted);
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << int(QDialog::Rejected);
    }
    void finishOnUpdaterFinishedPageCancels()
    {
        QFETCH(qint64, marker);
        QFETCH(int, result);
        PackageManagerCore core(marker);
        PackageManagerGui gui(&core);
        gui.setPage(PackageManagerCore::InstallationFinished, new FinishedPage(&core));
        gui.show();
        gui.restart();
        // Created after the wizard is shown and restarted, so it counts only what the Finish
        // button sets off.
        QSignalSpy finished(&gui, &QDialog::finished);
        gui.clickButton(QWizard::FinishButton);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
    }

    void unknownButtonIsNamed()
    {
        PackageManagerCore core;
        PackageManagerGui gui(&core);
        QTest::ignoreMessage(QtWarningMsg, "Button with type:  \"unknown button\" not found!");
        // 42 lies outside QWizard's button numbers. The query must answer false and log the
        // announced warning.
        QVERIFY(!gui.isButtonEnabled(42));
    }

    // Script pages go just before the page they name; the later one first.
    void scriptPages()
    {
        // Ids for script pages count down from the page they name. The first form gets 0x5fff, the
        // next free id below it, 0x5ffe, goes to the second, and since the wizard orders pages by
        // id the second comes first.
        PackageManagerCore core;
        InstallerGui gui(&core);
        auto *first = new QWidget;
        first->setObjectName(QStringLiteral("FirstForm"));
        auto *second = new QWidget;
        second->setObjectName(QStringLiteral("SecondForm"));
        // Emitting the core's signal directly exercises the wizard's handling of it without a
        // component script.
        emit core.wizardPageInsertionRequested(first, PackageManagerCore::ReadyForInstallation);
        emit core.wizardPageInsertionRequested(second, PackageManagerCore::ReadyForInstallation);
        auto *firstPage = qobject_cast<DynamicInstallerPage *>(gui.page(0x5fff));
        auto *secondPage = qobject_cast<DynamicInstallerPage *>(gui.page(0x5ffe));
        QVERIFY(firstPage && secondPage);
        QCOMPARE(firstPage->widget(), first);
        QCOMPARE(secondPage->objectName(), QStringLiteral("DynamicSecondForm"));
        QVERIFY(gui.pageIds().indexOf(0x5ffe) < gui.pageIds().indexOf(0x5fff));
        // The page is found by its own name, "Dynamic" plus the name of the form, but the result
        // is the form itself.
        QCOMPARE(gui.pageWidgetByObjectName(QStringLiteral("DynamicFirstForm")), first);

        gui.setStartId(0x5fff);
        gui.show();
        gui.restart();
        saveScreenshot(&gui, QStringLiteral("DynamicFirstForm"));
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());
        // The "complete" property is kept in step in both directions. Setting it on the page must
        // reach the form, and setting it on the form must reach the page, each time updating the
        // Next button at once. "commit" is followed from the form to the page in the same way.
        firstPage->setProperty("complete", false);
        QVERIFY(!first->property("complete").toBool());
        QVERIFY(!gui.button(QWizard::NextButton)->isEnabled());
        first->setProperty("complete", true);
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());
        first->setProperty("commit", true);
        QVERIFY(firstPage->isCommitPage());

        // Inserting the same form again replaces its page.
        emit core.wizardPageInsertionRequested(first, PackageManagerCore::TargetDirectory);
        // The old page at 0x5fff has to go, or one form would belong to two pages. The new one
        // sits just below the folder page, at 0x1fff.
        QVERIFY(!gui.page(0x5fff));
        QVERIFY(qobject_cast<DynamicInstallerPage *>(gui.page(0x1fff)));
        emit core.wizardPageRemovalRequested(first);
        QVERIFY(!gui.page(0x1fff));
        delete first; // the form is its component's again
    }

    void hiddenStandardPageComesBack()
    {
        PackageManagerCore core;
        InstallerGui gui(&core);
        QWizardPage *page = gui.page(PackageManagerCore::StartMenuSelection);
        // Hidden twice on purpose: the second request finds no page in the wizard and must not
        // lose the one put aside by the first.
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::StartMenuSelection);
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::StartMenuSelection);
        QVERIFY(!gui.page(PackageManagerCore::StartMenuSelection));
        gui.wizardPageVisibilityChangeRequested(true, PackageManagerCore::StartMenuSelection);
        // The same pointer is expected, so hiding must keep the page object alive and showing must
        // put it back instead of building a new one.
        QCOMPARE(gui.page(PackageManagerCore::StartMenuSelection), page);
    }

    void descriptionLinks_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("html");
        // The marker and the quotes disappear and the words around them stay. Each "&" of the
        // address is escaped to "&amp;" in the href as well as in the visible text.
        QTest::newRow("web link") << "See {external-link}='https://example.org/a?b=1&c=2' now"
            << "See <a href=\"https://example.org/a?b=1&amp;c=2\"><span style=\"color:#17a81a;\">"
               "https://example.org/a?b=1&amp;c=2</span></a> now";
        // Not a valid address: shown as text, never as markup.
        QTest::newRow("markup in the link") << "{external-link}='http://x.org/\"><script>'"
                                            << "http://x.org/&quot;&gt;&lt;script&gt;";
        // Only the marker is removed for a scheme that is not turned into a link; the address
        // remains as plain text without an anchor.
        QTest::newRow("other scheme is text") << "{external-link}='file:///etc/passwd'"
                                              << "file:///etc/passwd";
        // Escaping applies to the link alone: markup in the rest of the description passes through
        // unchanged.
        QTest::newRow("no link") << "Plain <b>text</b>" << "Plain <b>text</b>";
    }
    void descriptionLinks()
    {
        QFETCH(QString, description);
        QFETCH(QString, html);
        QCOMPARE(ComponentSelectionPage::descriptionHtml(description), html);
    }

    // The journey record after a run; without a journey the earlier value stays.
    void journeyRecord()
    {
        const QString key = PerformInstallationPage::journeyKey();
        const QString name = QStringLiteral("InstallerJourneyId");
        // Puts a known value in place first, so that "left alone" can be told apart from "never
        // written".
        QVERIFY(Platform::Registry::setValue(key, name, QStringLiteral("earlier")));
        PackageManagerCore core;
        PerformInstallationPage page(&core);
        // A null id stands for a run without a journey. The id is given to neither the page nor
        // the core, so it is set before the signal that makes the page write the record.
        setJourneyId(QUuid());
        // The signals are emitted without a run, and the registry is read right after each, so the
        // page must write while handling them. The uninstallation signal below has to lead to the
        // same record.
        emit core.installationFinished();
        QCOMPARE(Platform::Registry::value(key, name).toString(), QStringLiteral("earlier"));

        const QUuid journey = QUuid::createUuid();
        setJourneyId(journey);
        emit core.uninstallationFinished();
        QCOMPARE(Platform::Registry::value(key, name).toString(),
                 journey.toString(QUuid::WithoutBraces));
    }

    // A missing run slot ends the perform page as a failed run.
    // A run that fails (here: no target folder) still ends on the finished
    // page.
    void failedRunEndsOnTheFinishedPage()
    {
        PackageManagerCore core;
        PackageManagerGui gui(&core);
        gui.setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(&core));
        gui.setPage(PackageManagerCore::InstallationFinished, new FinishedPage(&core));
        // Set up before show(), because showing the wizard enters its first page, the perform
        // page, and that starts the run. A spy created later could miss the signal.
        QSignalSpy finished(&core, &PackageManagerCore::installationFinished);
        gui.show();
        saveScreenshot(&gui, QStringLiteral("PerformInstallationPageRunning"));
        QTRY_COMPARE(finished.count(), 1);
        // The finished signal comes for a failed run too, so the status is what tells failure from
        // success. The move to the finished page may follow later, hence the polling comparison
        // after it.
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::InstallationFinished));
        saveScreenshot(&gui, QStringLiteral("FinishedPageFailed"));
    }

    void lazyTextEditShowsBufferedLinesOnShow()
    {
        LazyPlainTextEdit edit;
        edit.hide();
        // Lines appended while the widget is hidden are held back, so its text stays empty until
        // it is shown. Then they appear together in order, joined by a line break.
        edit.append(QStringLiteral("one"));
        edit.append(QStringLiteral("two"));
        QCOMPARE(edit.toPlainText(), QString());
        edit.show();
        QTRY_COMPARE(edit.toPlainText(), QStringLiteral("one\ntwo"));
        edit.clear();
        QCOMPARE(edit.toPlainText(), QString());
    }

    void settingsDialogOkWithoutChangeEmitsNothing()
    {
        PackageManagerCore core;
        SettingsDialog dialog(&core);
        saveScreenshot(&dialog, QStringLiteral("SettingsDialog"));
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        // Accepting an untouched dialog must stay silent, so that listeners are not told of a
        // change that did not happen.
        dialog.accept();
        QCOMPARE(changed.count(), 0);

        // A second dialog on the same core, as the first has already been accepted. One changed
        // radio button must give exactly one signal, carrying the whole settings with proxy type 1
        // for the system proxy.
        SettingsDialog other(&core);
        QSignalSpy changedOther(&other, &SettingsDialog::networkSettingsChanged);
        other.findChild<QRadioButton *>(QStringLiteral("m_systemProxySettings"))->setChecked(true);
        other.accept();
        QCOMPARE(changedOther.count(), 1);
        QCOMPARE(changedOther.at(0).at(0).value<Settings>().proxyType(), 1);
    }

    // Test runs the repository test job on the current repository and offers
    // to switch off an enabled one that failed (answered here: Yes).
    void settingsDialogTestsARepository_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("enabledAfter");
        QTest::newRow("reachable stays enabled") << true << true;
        QTest::newRow("missing gets disabled") << false << false;
    }
    void settingsDialogTestsARepository()
    {
        QFETCH(bool, reachable);
        QFETCH(bool, enabledAfter);
        QTemporaryDir folder;
        if (reachable) {
            OrvanTest::writeFile(folder.filePath(QStringLiteral("Updates.xml")),
                "<Updates><ApplicationName>x</ApplicationName>"
                "<ApplicationVersion>1.0</ApplicationVersion></Updates>");
        }
        PackageManagerCore core;
        Settings settings = core.settings();
        // An empty name yields the temporary folder itself, which holds Updates.xml in the
        // reachable case. "gone" is never created, so that address leads nowhere.
        const QUrl url = QUrl::fromLocalFile(folder.filePath(reachable ? QString() : QStringLiteral("gone")));
        settings.setUserRepositories({ Repository(url, false) });
        // The settings were changed in a local object, so they must be put back into the core
        // before the dialog is built from it.
        core.setSettings(settings);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("TestRepository"),
                                                          QMessageBox::Yes);

        SettingsDialog dialog(&core);
        auto *view = dialog.findChild<QTreeWidget *>(QStringLiteral("m_repositoriesView"));
        QTreeWidgetItem *found = nullptr;
        // The iterator visits every item of the tree. Items of another type give a null pointer in
        // the cast and are passed over, and the address picks out the repository added above.
        for (QTreeWidgetItemIterator it(view); *it; ++it) {
            if (auto *item = dynamic_cast<RepositoryItem *>(*it); item && item->repository().url() == url)
                found = item;
        }
        QVERIFY(found);
        // The repository must start out enabled, otherwise "missing gets disabled" would pass
        // without the test button having done anything. The check box is in column 1.
        QCOMPARE(found->checkState(1), Qt::Checked);
        // The button acts on the current item, so the selection has to come before the click. The
        // state is compared directly after click(), so the whole test, question included, has to
        // be over when it returns.
        view->setCurrentItem(found);
        dialog.findChild<QPushButton *>(QStringLiteral("m_testRepository"))->click();
        QCOMPARE(found->checkState(1) == Qt::Checked, enabledAfter);
        // The buttons must be usable again after the test, whether it succeeded or failed.
        QVERIFY(dialog.findChild<QDialogButtonBox *>()->isEnabled());
    }

    // OK keeps the credentials of an unchanged manual proxy.
    void manualProxyKeepsItsCredentials_data()
    {
        // An empty user means that the credentials are expected to be gone. The port is untouched
        // in both rows, so the host name alone decides: "proxy.local" keeps alice and her
        // password, "other.local" drops them.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::newRow("same proxy") << QStringLiteral("proxy.local") << QStringLiteral("alice");
        QTest::newRow("other host") << QStringLiteral("other.local") << QString();
    }
    void manualProxyKeepsItsCredentials()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        PackageManagerCore core;
        Settings settings = core.settings();
        // Type 2 is the manual proxy. It is stored with its credentials before the dialog opens,
        // since the dialog has to carry over what the core already knows.
        settings.setProxyType(2);
        QNetworkProxy stored(QNetworkProxy::HttpProxy, QStringLiteral("proxy.local"), 3128,
                             QStringLiteral("alice"), QStringLiteral("secret"));
        settings.setHttpProxy(stored);
        core.setSettings(settings);

        SettingsDialog dialog(&core);
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        dialog.findChild<QLineEdit *>(QStringLiteral("m_httpProxy"))->setText(host);
        dialog.accept();
        if (user.isEmpty()) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).value<Settings>().httpProxy().user(), QString());
        } else {
            // Only the FTP proxy differs (it had none); the HTTP one is whole.
            QCOMPARE(changed.count(), 1);
            const QNetworkProxy proxy = changed.at(0).at(0).value<Settings>().httpProxy();
            QCOMPARE(proxy.user(), user);
            QCOMPARE(proxy.password(), QStringLiteral("secret"));
        }
    }
};

// The include after this line pulls in the meta-object code that moc generates. It is needed
// because the Q_OBJECT class is declared in a source file and not in a header.
ORVAN_TEST_GUI_MAIN(tst_PackageManagerGui)
#include "tst_packagemanagergui.moc"
