#ifndef DYNAMICINSTALLERPAGE_H
#define DYNAMICINSTALLERPAGE_H

#include "app/packagemanagergui.h"

#include <QPointer>

// A wizard page around a form of a component script. The form's dynamic
// properties "complete", "final" and "commit" drive the page.
class DynamicInstallerPage : public Korvex::PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicInstallerPage)
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    DynamicInstallerPage(QWidget *widget, Korvex::PackageManagerCore *core);

    QWidget *widget() const { return m_widget.data(); }

    bool isComplete() const override;
    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);
    void setComplete(bool complete);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
};

#endif // DYNAMICINSTALLERPAGE_H
