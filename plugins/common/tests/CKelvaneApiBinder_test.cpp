/*
 * Tests the binder against a real API library, a missing file and a library lacking the functions.
 * BindErrorOf turns a binding failure into its message text.
 */
#include "CKelvaneApiBinder.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vt::Kelvane;
using Binding::CBindError;
using Binding::CKelvaneApiBinder;

namespace {

std::string BindErrorOf(CKelvaneApiBinder& binder)
{
    try {
        binder.GetErrorText(EError::NoError);
    } catch (const CBindError& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(KelvaneApiBinder, BindsTheLibraryAtFirstUseAndForwards)
{
    CKelvaneApiBinder binder(VT_API_LIBRARY_PATH);
    EXPECT_STREQ(binder.GetErrorText(EError::CameraNullCallback), "Callback is NULL.");
    EXPECT_STREQ(binder.GetErrorText(static_cast<EError::ID>(0x7777)), "Undefined error!");
    IDriver* driver = binder.CreateDriver();
    ASSERT_NE(driver, nullptr);
    // A repeated create is expected to hand back the same driver.
    EXPECT_EQ(binder.CreateDriver(), driver);
    binder.ReleaseDriver();
}

TEST(KelvaneApiBinder, MissingLibraryOrFunctionIsAnErrorAtEveryCall)
{
    CKelvaneApiBinder missing("libVt.NoSuchLibrary.so");
    // Runs twice because a failed binding is not remembered, so each call loads anew.
    for (int call = 0; call < 2; ++call)
        EXPECT_NE(BindErrorOf(missing).find("Library 'libVt.NoSuchLibrary.so' cannot be loaded"),
                  std::string::npos);
    EXPECT_THROW(missing.CreateDriver(), CBindError);
    EXPECT_THROW(missing.ReleaseDriver(), CBindError);

    // This library loads but lacks the symbols, so the error names the first symbol resolved.
    CKelvaneApiBinder wrong(VT_INTEROP_LIBRARY_PATH);
    EXPECT_NE(BindErrorOf(wrong).find("Function '_ZN2Vt7Kelvane12CreateDriverEv'"),
              std::string::npos);
}
