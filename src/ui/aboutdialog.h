#ifndef LAUNCHER_ABOUTDIALOG_H
#define LAUNCHER_ABOUTDIALOG_H

#include <QDialog>

// The launcher's about box: name, build number, the Qt it is built with and
// the notices of the open-source libraries it links. The caller sets the
// title and runs it modally.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

#endif // LAUNCHER_ABOUTDIALOG_H
