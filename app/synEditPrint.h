#pragma once
// Printing a script: margins in millimetres, a header with the document's
// name on every page, line numbers, the print highlighter's colours.

#include <Qsci/qsciprinter.h>

#include <QString>

class SynEditPrint : public QsciPrinter {
public:
    SynEditPrint();

    void setTitle(const QString& title) { title_ = title; }
    const QString& title() const { return title_; }

    void formatPage(QPainter& painter, bool drawing, QRect& area, int pageNumber) override;

private:
    QString title_;
};
