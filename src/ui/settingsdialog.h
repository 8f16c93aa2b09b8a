#ifndef LAUNCHER_SETTINGSDIALOG_H
#define LAUNCHER_SETTINGSDIALOG_H

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;

// The launcher settings that the web page does not show. Every value is read
// from Settings when the dialog is built; OK writes them all back and saves,
// Cancel stores nothing. The caller sets the title and runs it modally.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);

    QStringList selectedTestServers() const { return m_selectedTestServers; }

protected slots:
    void onOk();

private:
    QCheckBox *addCheckBox(class QFormLayout *form, const QString &label, const char *name, bool checked);

    QComboBox *m_versionType = nullptr;
    QCheckBox *m_downloadEverything = nullptr;
    QCheckBox *m_runClientsWithLogging = nullptr;
    QCheckBox *m_runClientsWithDx12 = nullptr;
    QCheckBox *m_minimizeToTray = nullptr;
    QCheckBox *m_ignoreCertErrors = nullptr;
    QCheckBox *m_useProxy = nullptr;
    QCheckBox *m_enableHighDpiScaling = nullptr;
    QCheckBox *m_enableHardwareRendering = nullptr;
    QStringList m_selectedTestServers;
    QComboBox *m_threadCount = nullptr;
};

#endif // LAUNCHER_SETTINGSDIALOG_H
