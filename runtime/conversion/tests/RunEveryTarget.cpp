// The conversion tests' main: runs every test once at each instruction-set level this processor
// has, lowest first, so a wrong vector loop cannot hide behind the level that runs by default.

#include <cstdio>

#include <gtest/gtest.h>

#include "ConversionTarget.h"

int main(int argc, char** argv)
{
    using Vt::Conversion::ETarget;
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    int result = 0;
    for (int target = ETarget::Baseline; target <= Vt::Conversion::BestTarget(); ++target) {
        if (!Vt::Conversion::SetActiveTarget(static_cast<ETarget::ID>(target)))
            return 1;
        std::printf("Conversion loops at level %d of %d\n", target,
                    int(Vt::Conversion::BestTarget()));
        std::fflush(stdout);
        result |= RUN_ALL_TESTS();
    }
    return result;
}
