#ifndef LAUNCHER_WINDOWFIT_H
#define LAUNCHER_WINDOWFIT_H

#include <QLabel>
#include <QString>

class QWidget;

// Grows window, never shrinks it, to the room its layout asks for at the
// window's width: the widest text that does not wrap and the height of the
// wrapped ones. A window's minimum size set by hand keeps its layout from
// doing that itself. A top-level window grows no further than its screen
// (see fitToScreen).
void growToFitLayout(QWidget *window);

// Keeps window grown to fit its layout from now on: texts set after it was
// shown, a larger font.
void keepFittingLayout(QWidget *window);

// Bounds a top-level window by the available area of its screen, less the
// window's frame: a size or a minimum size that does not fit is lowered to
// the area, and a window placed partly off it is moved onto it. A window
// that fits keeps its size and place, and a dialog not placed yet is left
// to the centring its showing does.
void fitToScreen(QWidget *window);

// Fits window to its screen each time it is shown, whatever size and place
// it was given before.
void keepOnScreen(QWidget *window);

// A label that shows a path inside a rich-text sentence ("... <b>%1</b>"):
// the path is elided in the middle to the label's width, and the whole
// path is the tool tip. The label asks for the room of the whole sentence,
// so that a window opens wide enough for it as far as the screen allows,
// yet can shrink to a short path: only what does not fit is elided.
class ElidedPathLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedPathLabel(QWidget *parent = nullptr);

    // sentence holds %1 where the path goes.
    void setPath(const QString &sentence, const QString &path);
    QString path() const { return m_path; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateText();
    // The width of html in the label's font, without margins.
    int htmlWidth(const QString &html) const;

    QString m_sentence;
    QString m_path;
};

#endif // LAUNCHER_WINDOWFIT_H
