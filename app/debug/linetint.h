#pragma once
// Line tints that keep the text readable on any colour scheme: each tint's
// colour is mixed into the editor's background, and mixed again when the
// background changes (the colours are loaded after the first breakpoints
// may be drawn). Scintilla's own translucent markers draw nothing in this
// version.

#include <QColor>
#include <QObject>

#include <vector>

class QsciScintilla;

class LineTints : public QObject {
    Q_OBJECT
public:
    // The editor's tints, made on first use.
    static LineTints* of(QsciScintilla* editor);

    // Makes `marker` a line background of `colour`, `alpha` of 255 strong.
    void define(int marker, const QColor& colour, int alpha);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LineTints(QsciScintilla* editor);
    void apply();

    struct Tint {
        int marker;
        QColor colour;
        int alpha;
    };
    QsciScintilla* editor_;
    std::vector<Tint> tints_;
    long paper_ = -1; // the background the tints were mixed with
};
