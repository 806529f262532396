// The viewer: the live display of the first camera the camera API finds.
#include <charconv>
#include <cstring>

#include <QApplication>

#include "CViewerApplication.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace {

// "-verbose" alone or with more than one further argument gives level 2, "-verbose N" gives N;
// a level that is not a number gives 2 as well.
void ApplyLogLevel(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "-verbose") != 0)
        return;
    int level = 2;
    if (argc == 3) {
        const char* end = argv[2] + std::strlen(argv[2]);
        int parsed = 0;
        const auto [rest, error] = std::from_chars(argv[2], end, parsed);
        if (error == std::errc() && rest == end)
            level = parsed;
    }
    Vt::Kelvane::SetInfoLogLevel(level);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ApplyLogLevel(argc, argv);
    Vt::KelvaneView::CViewerApplication viewer;
    if (!viewer.Start())
        return 0;
    const int result = QApplication::exec();
    viewer.Shutdown();
    return result;
}
