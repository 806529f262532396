// The widget tests run inside one QApplication (offscreen platform, set by the test's
// environment); boxes go to a recorder instead of modal dialogs.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
