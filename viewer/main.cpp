// The viewer Vt.KelvaneView.4.1: the control window with the cameras the camera API finds and
// the live display of the current one.
#include <sys/resource.h>

#include <charconv>
#include <cstring>

#include <QApplication>

#include "ControlWindow.h"
#include "ViewerTypes.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace {

// The nice value of a high-priority process. Raising the priority needs a privilege an ordinary
// user lacks; the viewer then runs at its normal priority.
constexpr int kHighPriority = -10;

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
    setpriority(PRIO_PROCESS, 0, kHighPriority); // refused without the privilege: ignored
    Vt::Kelvane::AddInfoLogMessage(0, "KelvaneView Version");
    Vt::Kelvane::AddInfoLogMessage(0, Vt::KelvaneView::kViewerVersion);
    ApplyLogLevel(argc, argv);

    Vt::KelvaneView::ControlWindow window;
    window.ControlWindow_Load();
    const int code = QApplication::exec();
    return window.GetExitCode() != 0 ? window.GetExitCode() : code;
}
