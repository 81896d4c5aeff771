#pragma once
// Zooming the text: Ctrl with + (or =), - and 0, and Ctrl with the wheel;
// the zoom is kept for the next start.

#include <QObject>

class QsciScintilla;
class QWidget;

class EditorZoom : public QObject {
public:
    // The keys become actions of `window`, so they work wherever its focus is.
    EditorZoom(QsciScintilla* editor, QWidget* window);

    void zoomIn();
    void zoomOut();
    void reset();
    int zoom() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setZoom(int steps);

    QsciScintilla* editor_;
};
