#ifndef LAUNCHER_TITLEBAR_H
#define LAUNCHER_TITLEBAR_H

#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

// The title bar the main window places over its frameless window: the menu,
// minimise and close buttons at the right end; dragging it moves the window
// and a double click maximises or restores it.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(QWidget *parent = nullptr);

    void setMenu(QMenu *menu);
    void setDevelopmentVersion(bool development);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitHeight();

    int requestedHeight = 24;
    bool moving = false;
    int pressX = 0;
    int pressY = 0;
    QToolButton *menuButton = nullptr;
    QLabel *titleLabel = nullptr;
};

#endif // LAUNCHER_TITLEBAR_H
