/*
 * Checks the exception types built by the static Create factories and the out-of-memory
 * constructor: the full text, the getters, and the type name and GUID each type reports. Passing
 * an existing exception as inner takes over its chain, so the tests follow pointers to show inner
 * objects move rather than get rebuilt. Copy returns a heap object the caller deletes, and
 * IsOfType walks the inner chain looking for an exact GUID. The errno and operating-system
 * variants fold a system error text into the message, and the operating-system one reads errno
 * when it is created.
 */
#include "Vt/CVtException.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtErrnoException.h"
#include "Vt/CVtOperatingSystemException.h"
#include "Vt/CVtOutOfMemoryException.h"

using namespace Vt;

namespace {

TEST(CVtException, FullTextOfOneException)
{
    // The full text is the type name and message, then the function, then the file with the line
    // in brackets, each later part on its own line after " - ". The function comes before the file
    // even though Create takes the file first.
    CVtException e =
        CVtException::Create("File already opened", "vt.fileio.filestream",
                             "Vt::FileIO::CFileStream::Open", 37);
    EXPECT_STREQ(e.GetFullText(), "Vt.Exception: File already opened\n"
                                  " - Vt::FileIO::CFileStream::Open\n"
                                  " - vt.fileio.filestream [37]");
    EXPECT_STREQ(e.GetMessage(), "File already opened");
    EXPECT_STREQ(e.GetFunction(), "Vt::FileIO::CFileStream::Open");
    EXPECT_STREQ(e.GetFile(), "vt.fileio.filestream");
    EXPECT_EQ(e.GetLine(), 37u);
    EXPECT_STREQ(e.GetTypeName(), "Vt.Exception");
    EXPECT_TRUE(*e.GetTypeId() == CVtException::GetTypeGUID());
    EXPECT_EQ(e.GetInnerException(), nullptr);

    // A line of zero is still printed as [0] rather than dropped.
    CVtException zero = CVtException::Create("m", "f", "g", 0);
    EXPECT_STREQ(zero.GetFullText(), "Vt.Exception: m\n - g\n - f [0]");
}

TEST(CVtException, ChainOfThreeHasThreeSectionsAndMovesOwnership)
{
    CVtException innermost = CVtException::Create("disk full", "c", "C", 3);
    CVtException middle = CVtException::Create("Not all bytes", "b", "B", 2, &innermost);
    // Keep middle's inner pointer so the checks below can show that head's copy of middle ends up
    // holding this very object.
    CIException* middlesInner = middle.GetInnerException();
    ASSERT_NE(middlesInner, nullptr);

    CVtException head = CVtException::Create("Error writing", "a", "A", 1, &middle);
    // The caught exception passed as inner gave its chain to the new exception's copy.
    EXPECT_EQ(middle.GetInnerException(), nullptr);
    ASSERT_NE(head.GetInnerException(), nullptr);
    EXPECT_EQ(head.GetInnerException()->GetInnerException(), middlesInner);
    EXPECT_STREQ(middlesInner->GetMessage(), "disk full");

    // Sections run from the outermost exception inward, separated by one blank line.
    EXPECT_STREQ(head.GetFullText(), "Vt.Exception: Error writing\n - A\n - a [1]\n\n"
                                     "Vt.Exception: Not all bytes\n - B\n - b [2]\n\n"
                                     "Vt.Exception: disk full\n - C\n - c [3]");
}

TEST(CVtException, ThrownByValueAndRewrapped)
{
    try {
        try {
            throw CVtException::Create("inner", "f", "g", 1);
        } catch (CVtException& caught) {
            // The inner is the caught exception, which is destroyed when this handler exits, so
            // the new exception must not depend on it staying alive.
            throw CVtException::Create("outer", "f", "g", 2, &caught);
        }
    } catch (CIException& e) {
        EXPECT_STREQ(e.GetMessage(), "outer");
        ASSERT_NE(e.GetInnerException(), nullptr);
        EXPECT_STREQ(e.GetInnerException()->GetMessage(), "inner");
    }
}

TEST(CVtException, SubclassesReportTheirTypeButKeepTheTextPrefix)
{
    // Create reads errno, so it is set first; otherwise the message would depend on whatever errno
    // happened to hold.
    errno = ENOENT;
    CVtOperatingSystemException os =
        CVtOperatingSystemException::Create("Error accessing registry key", "f", "g", 5);
    EXPECT_STREQ(os.GetTypeName(), "Vt.OperatingSystemException");
    // rfind with position 0 can only match at the start, so this checks that a subclass's full
    // text keeps the base prefix.
    EXPECT_EQ(std::string(os.GetFullText()).rfind("Vt.Exception: ", 0), 0u);
    EXPECT_TRUE(os.IsOfType(CVtOperatingSystemException::GetTypeGUID()));
    // IsOfType compares exact GUIDs, so a subclass does not also answer to the base type.
    EXPECT_FALSE(os.IsOfType(CVtException::GetTypeGUID()));

    // Each Copy returns a new object through the interface; the loop checks that it kept its
    // dynamic type and then deletes it.
    const struct {
        CIException* copy;
        const char* typeName;
        CGuid type;
    } copies[] = {
        {os.Copy(), "Vt.OperatingSystemException", CVtOperatingSystemException::GetTypeGUID()},
        {CVtErrnoException::Create("m", "f", "g", 1, EINVAL).Copy(), "Vt.ErrnoException",
         CVtErrnoException::GetTypeGUID()},
        {CVtOutOfMemoryException("m", "f", "g", 1).Copy(), "Vt.OutOfMemoryException",
         CVtOutOfMemoryException::GetTypeGUID()},
        {CVtException::Create("m", "f", "g", 1).Copy(), "Vt.Exception",
         CVtException::GetTypeGUID()},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.typeName);
        EXPECT_STREQ(c.copy->GetTypeName(), c.typeName);
        EXPECT_TRUE(*c.copy->GetTypeId() == c.type);
        EXPECT_NE(dynamic_cast<CVtException*>(c.copy), nullptr);
        delete c.copy;
    }
}

TEST(CVtException, TypeGuidsAreTheFixedValues)
{
    EXPECT_EQ(CVtException::GetTypeGUID().ToString(), "{491260D2-0D75-4CCD-A2C5-46428B450B66}");
    EXPECT_EQ(CVtErrnoException::GetTypeGUID().ToString(),
              "{2EB75515-D753-4C4E-B8F1-8442A2638600}");
    EXPECT_EQ(CVtOperatingSystemException::GetTypeGUID().ToString(),
              "{75E1B479-D654-4295-9632-9AF2B8227646}");
    EXPECT_EQ(CVtOutOfMemoryException::GetTypeGUID().ToString(),
              "{5ED51757-2D30-4B8D-BE92-731EC81023EE}");
}

TEST(CVtException, IsOfTypeFindsOutOfMemoryAtTheEndOfAChain)
{
    CVtOutOfMemoryException oom("no memory", "f", "g", 1);
    CVtException b = CVtException::Create("b", "f", "g", 2, &oom);
    CVtException a = CVtException::Create("a", "f", "g", 3, &b);
    EXPECT_TRUE(a.IsOfType(CVtOutOfMemoryException::GetTypeGUID()));
    // The head itself is a plain exception, so the base GUID matches at the first link, and no
    // link is an errno exception.
    EXPECT_TRUE(a.IsOfType(CVtException::GetTypeGUID()));
    EXPECT_FALSE(a.IsOfType(CVtErrnoException::GetTypeGUID()));
}

TEST(CVtException, ErrnoAndSystemTexts)
{
    CVtErrnoException e = CVtErrnoException::Create("Error opening file stream", "f", "g", 1, ENOENT);
    // The message is the text, a colon and a space, then the strerror text; this type appends no
    // code.
    EXPECT_EQ(std::string(e.GetMessage()),
              std::string("Error opening file stream: ") + std::strerror(ENOENT));

    errno = EACCES;
    CVtOperatingSystemException os = CVtOperatingSystemException::Create("Denied", "f", "g", 1);
    // The operating-system message also appends the code in brackets after the system text.
    EXPECT_EQ(std::string(os.GetMessage()), std::string("Denied: ") + std::strerror(EACCES) +
                                                " [" + std::to_string(EACCES) + "]");

    // A code the system has no text for: the code follows the colon directly.
    errno = 9999;
    CVtOperatingSystemException unknown = CVtOperatingSystemException::Create("Odd", "f", "g", 1);
    EXPECT_STREQ(unknown.GetMessage(), "Odd:  [9999]");
}

TEST(CVtException, TypeGuidsAreSafeToReadFromManyThreads)
{
    std::vector<std::thread> threads;
    // int rather than bool: std::vector<bool> packs elements into shared bits, so threads writing
    // different elements would race.
    std::vector<int> equal(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&equal, i] {
            equal[i] = CVtOutOfMemoryException::GetTypeGUID() ==
                       CGuid("{5ED51757-2D30-4B8D-BE92-731EC81023EE}");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(equal, std::vector<int>(8, 1));
}

} // namespace
