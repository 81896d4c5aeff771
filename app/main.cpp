// qnedit: the Quarn script editor.

#include "app/AboutQNE.h"
#include "app/crashguard.h"
#include "app/helpfiles.h"
#include "app/platform.h"
#include "app/qneMain.h"

#include "quarn_version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // What this copy of the editor runs and opens, for users and
        // packagers; no display is needed.
        QCoreApplication core(argc, argv);
        const QString exePath = platform::exeFolder();
        const QString help = helpfiles::htmlIndex(exePath);
        std::printf("qnedit %s\ninterpreter: %s\nhelp: %s\n", QUARN_VERSION_STRING,
            qPrintable(helpfiles::interpreterPath(exePath)),
            qPrintable(help.isEmpty() ? QStringLiteral("(not found)") : help));
        return 0;
    }
    QnApplication app(argc, argv);
    // The application's title; it also names the per-user cache folder. (A
    // display name would be appended to every window caption.)
    QApplication::setApplicationName(QStringLiteral("Quarn Editor"));
    QApplication::setApplicationVersion(QStringLiteral(QUARN_VERSION_STRING));

    platform::loadQtTranslations();
    TmForm mForm({QApplication::arguments().mid(1), QString(), nullptr});
    TFAbout FAbout(&mForm);
    mForm.setAboutBox(&FAbout);
    app.setErrorHandler([&mForm](const QString& reason) { mForm.recoverFromError(reason); });
    mForm.show();
    return app.exec();
}
