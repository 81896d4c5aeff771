#pragma once
// A main window with scripted dialogs, shown as at start-up, and small file
// helpers for the editor tests.

#include "fakedialogs.h"

#include "app/qneMain.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct EditorWindow {
    FakeDialogs dialogs;
    std::unique_ptr<TmForm> form;

    // `script` answers the questions asked at start-up.
    explicit EditorWindow(const QStringList& arguments = {}, const QString& exePath = {},
        const std::function<void(FakeDialogs&)>& script = {})
    {
        if (script)
            script(dialogs);
        form = std::make_unique<TmForm>(TmForm::Options {arguments, exePath, &dialogs});
        form->show();
        QApplication::processEvents();
    }
    TmForm* operator->() const { return form.get(); }
};

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}
