// qnedit: the Quarn script editor.

#include "app/AboutQNE.h"
#include "app/crashguard.h"
#include "app/qneMain.h"

int main(int argc, char* argv[])
{
    QnApplication app(argc, argv);
    // The application's title; it also names the per-user cache folder. (A
    // display name would be appended to every window caption.)
    QApplication::setApplicationName(QStringLiteral("Quarn Editor"));
    TmForm mForm({QApplication::arguments().mid(1), QString(), nullptr});
    TFAbout FAbout(&mForm);
    mForm.setAboutBox(&FAbout);
    app.setErrorHandler([&mForm](const QString& reason) { mForm.recoverFromError(reason); });
    mForm.show();
    return app.exec();
}
