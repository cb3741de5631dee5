#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Every test program runs with a QApplication on the offscreen platform, so that
// widget tests, tool lookups beside the executable and posted closures all work.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Tests close many windows; none of them should end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
