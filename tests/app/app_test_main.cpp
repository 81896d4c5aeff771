// Entry point of the editor tests: a Qt application object for the widgets.

#include <gtest/gtest.h>

#include "app/crashguard.h"

#include <QTemporaryDir>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test program gets cache and data folders of its own: tests run in
    // parallel and the run copy and the colour file live there, the settings in the
    // configuration folder.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    QnApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarn Editor"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
