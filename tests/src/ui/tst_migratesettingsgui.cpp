/*
 * Checks the settings profile manager at three levels: the list model alone, the function that
 * cleans profile names, and the whole dialog driven through its buttons, combo boxes and drops.
 * Profiles are folders on disk, so the tests compare what the lists show with what
 * listSettingsProfiles and the files say. init removes the whole settings root, and a test that
 * needs existing profiles creates them before building the dialog. Lists may be refreshed after an
 * action has returned, which is why some comparisons keep retrying.
 */
#include "common/orvantest.h"
#include "src/launcheruifixture.h"

#include "content/clientsettingsprofiles.h"
#include "core/settings.h"
#include "ui/migratesettingsgui.h"
#include "ui/settingsprofilelistmodel.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>

class tst_MigrateSettingsGui : public QObject
{
    Q_OBJECT

    static QListView *list(QDialog &dialog, const char *name) { return dialog.findChild<QListView *>(QLatin1String(name)); }
    // Reads the displayed text of each row at the moment of the call, so it must be called again
    // after a change.
    static QStringList names(QListView *view)
    {
        QStringList result;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            result.append(view->model()->index(row, 0).data().toString());
        return result;
    }
    // Without a file argument the byte array is null and only the profile is created; an empty but
    // non-null array would write an empty prefs.ini. A failed creation marks the test as failed
    // but returns only from this helper.
    static void makeProfile(const QString &key, const QString &name, const QByteArray &file = QByteArray())
    {
        QCOMPARE(createSettingsProfile(nullptr, key, name, QString(), QString()), ClientSettingsProfileResult::Success);
        if (!file.isNull())
            OrvanTest::writeFile(settingsProfileFolder(key, name) + "/prefs.ini", file);
    }

private slots:
    void initTestCase() { LauncherUi::useTestEdition(); }

    void init()
    {
        // Profiles live on disk and outlast a dialog, so without this the names and counts would
        // depend on the tests run before.
        QDir(clientSettingsRootFolder()).removeRecursively();
    }

    void modelFlagsAndRename()
    {
        SettingsProfileListModel model({ "A", "B" });
        QVERIFY(!(model.flags(QModelIndex()) & Qt::ItemIsEditable));
        // The invalid index stands for the area beside the items; it must accept drops so that a
        // profile can be copied without choosing a target.
        QVERIFY(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
        model.setEditable(true);
        QVERIFY(model.flags(model.index(1, 0)) & Qt::ItemIsEditable);
        QVERIFY(model.setData(model.index(1, 0), "C", Qt::EditRole));
        // After an edit the user role still holds the old name while the display role has the new
        // one, so both ends of a rename are available.
        QCOMPARE(model.index(1, 0).data(Qt::UserRole).toString(), QStringLiteral("B"));
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("C"));
        // A drop names the first dragged item and the item dropped on.
        QSignalSpy copies(&model, &SettingsProfileListModel::copySettingsProfile);
        // Two items are dragged, but only the first, \"A\", is named in the signals below.
        QMimeData *mime = model.mimeData({ model.index(0, 0), model.index(1, 0) });
        QVERIFY(model.dropMimeData(mime, Qt::CopyAction, -1, -1, model.index(1, 0)));
        // With no item under the drop the target name is empty, and data without a dragged item,
        // as in the next drop, leaves the source empty too. Both are still accepted and signalled.
        QVERIFY(model.dropMimeData(mime, Qt::CopyAction, 0, 0, QModelIndex()));
        QMimeData empty;
        QVERIFY(model.dropMimeData(&empty, Qt::CopyAction, 0, 0, QModelIndex()));
        // mimeData hands its result to the caller, and dropping does not take it over, so it could
        // be reused above and is deleted here.
        delete mime;
        QCOMPARE(copies.count(), 3);
        QCOMPARE(copies.at(0), (QVariantList{ "A", "C" }));
        QCOMPARE(copies.at(1), (QVariantList{ "A", "" }));
        QCOMPARE(copies.at(2), (QVariantList{ "", "" }));
        // A drop only emits the signal; the model itself adds no row.
        QCOMPARE(model.rowCount(), 2);
    }

    void sanitizes()
    {
        // Ten characters, the leading space included, become ten underscores: the replacement is
        // one for one and runs are not merged.
        QCOMPARE(sanitizeProfileName(" /\\?*\":|<>x"), QStringLiteral("__________x"));
    }

    void startsWithTheEnabledServers()
    {
        MigrateSettingsGui dialog;
        auto *source = dialog.findChild<QComboBox *>("sourceServer");
        auto *target = dialog.findChild<QComboBox *>("targetServer");
        QCOMPARE(source->count(), 2);
        // The item data holds the server key used for file operations, and the item text is the
        // name shown to the user.
        QCOMPARE(source->itemData(0).toString(), QStringLiteral("sol"));
        QCOMPARE(source->itemText(0), QStringLiteral("Sol"));
        QCOMPARE(target->count(), 2);
        QCOMPARE(target->itemData(1).toString(), QStringLiteral("luna"));
    }

    void newRenameRemove()
    {
        // Has to be in place before a button opens a message box: it answers from the list in
        // answers and notes each question in asked.
        LauncherUi::Boxes boxes;
        MigrateSettingsGui dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListView *target = list(dialog, "targetList");
        QSignalSpy changed(Settings::instance(), &Settings::clientSettingsProfilesChanged);
        auto *add = dialog.findChild<QPushButton *>("newProfile");
        add->click();
        // The second click finds NewProfile taken and has to move on to NewProfile_1.
        add->click();
        QCOMPARE(listSettingsProfiles("sol"), (QStringList{ "NewProfile", "NewProfile_1" }));
        QCOMPARE(names(target), (QStringList{ "NewProfile", "NewProfile_1" }));
        QVERIFY(changed.count() >= 2);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("sol"));
        // Each new profile's name is up for editing.
        QStringList edited;
        for (QLineEdit *editor : target->findChildren<QLineEdit *>())
            edited.append(editor->text());
        QVERIFY(edited.contains("NewProfile_1"));
        LauncherUi::saveScreenshot(&dialog, "src_migratesettingsgui", "profilemanager");
        target->closePersistentEditor(target->currentIndex());

        // An unchanged name touches nothing; a new one is made safe.
        target->model()->setData(target->model()->index(0, 0), "NewProfile");
        // The slash and the question mark each become an underscore, giving \"my_profile_\", and
        // the folder on disk carries the prefix \"settings_\".
        target->model()->setData(target->model()->index(0, 0), "my/profile?");
        QVERIFY(QFileInfo::exists(clientSettingsFolderForServer("sol").filePath("settings_my_profile_")));
        // The renamed profile moves from row 0 to row 1, because the capital N sorts before the
        // small m; the removal below therefore selects row 1.
        QTRY_COMPARE(names(target), (QStringList{ "NewProfile_1", "my_profile_" }));

        target->setCurrentIndex(target->model()->index(1, 0));
        boxes.answers = { QMessageBox::No };
        dialog.findChild<QPushButton *>("removeProfile")->click();
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.first().title, QStringLiteral("Please confirm"));
        QCOMPARE(boxes.asked.first().text,
                 QStringLiteral("Are you sure you want to delete settings profile my_profile_ for sol?"));
        // Answering No must leave both profiles on disk; the same click removes one only after
        // Yes.
        QCOMPARE(listSettingsProfiles("sol").size(), 2);
        boxes.answers = { QMessageBox::Yes };
        dialog.findChild<QPushButton *>("removeProfile")->click();
        QCOMPARE(listSettingsProfiles("sol"), QStringList{ "NewProfile_1" });
    }

    void dropCopiesBetweenServers()
    {
        makeProfile("sol", "Alpha", "volume=3\n");
        LauncherUi::Boxes boxes;
        MigrateSettingsGui dialog;
        // Only the target moves to the second server; the source stays on the first, sol, where
        // Alpha was made.
        dialog.findChild<QComboBox *>("targetServer")->setCurrentIndex(1); // luna
        QListView *source = list(dialog, "sourceList");
        QCOMPARE(names(source), QStringList{ "Alpha" });
        auto *targetModel = qobject_cast<SettingsProfileListModel *>(list(dialog, "targetList")->model());
        // Owned by the test, because the same data is used for both drops.
        std::unique_ptr<QMimeData> mime(source->model()->mimeData({ source->model()->index(0, 0) }));

        // Beside the items: a new profile named after the dragged one.
        QVERIFY(targetModel->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(listSettingsProfiles("luna"), QStringList{ "Alpha" });
        QCOMPARE(OrvanTest::readFile(settingsProfileFolder("luna", "Alpha") + "/prefs.ini"), QByteArray("volume=3\n"));
        QVERIFY(boxes.asked.isEmpty());
        QTRY_COMPARE(names(list(dialog, "targetList")), QStringList{ "Alpha" });

        // Onto a profile that holds files: asked before overwriting.
        targetModel = qobject_cast<SettingsProfileListModel *>(list(dialog, "targetList")->model());
        // The model was fetched from the view again just above, as the earlier pointer should not
        // be relied on after the list has been refreshed.
        QVERIFY(targetModel->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, targetModel->index(0, 0)));
        QCOMPARE(boxes.asked.size(), 1);
        // Whatever the answer was, the drop must not create a second profile beside Alpha.
        QCOMPARE(listSettingsProfiles("luna"), QStringList{ "Alpha" });
    }

    void copiesOldClientSettings()
    {
        // Written before the dialog is built, because this folder is what brings up the extra
        // source entry; without it sol is the first entry. The target list does not get the entry
        // and stays at two.
        OrvanTest::writeFile(clientSettingsRootFolder() + "/c_old_cache_sol/settings/user.ini", "old\n");
        MigrateSettingsGui dialog;
        auto *source = dialog.findChild<QComboBox *>("sourceServer");
        QCOMPARE(source->itemText(0), QStringLiteral("Migrate old clients"));
        QCOMPARE(source->itemData(0).toString(), QStringLiteral("old"));
        QCOMPARE(dialog.findChild<QComboBox *>("targetServer")->count(), 2);
        // The local variable hides the helper of the same name, hence the class name in front of
        // the call.
        QListView *list = tst_MigrateSettingsGui::list(dialog, "sourceList");
        QCOMPARE(names(list), QStringList{ "c_old_cache_sol" });
        list->setCurrentIndex(list->model()->index(0, 0));
        dialog.findChild<QPushButton *>("copyProfile")->click();
        QCOMPARE(listSettingsProfiles("sol"), QStringList{ "c_old_cache_sol" });
        // The contents of the old \"settings\" folder land directly in the new profile, which
        // takes the name of the old client's folder.
        QCOMPARE(OrvanTest::readFile(settingsProfileFolder("sol", "c_old_cache_sol") + "/user.ini"), QByteArray("old\n"));
    }
};

ORVAN_TEST_GUI_MAIN(tst_MigrateSettingsGui)
#include "tst_migratesettingsgui.moc"
