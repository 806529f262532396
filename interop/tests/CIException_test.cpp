/*
 * Checks the ownership rules of the exception chain with a test exception that logs its
 * destruction by name and can be made to fail its Copy. Each copy appends a prime to the name, so
 * the log and the names of inner exceptions show which object was copied, moved or destroyed. The
 * tests cover moving the chain, destroying it once, replacing and self-replacing the inner
 * exception, failed copies, copying to the heap and yielding the inner exception.
 */
#include "Vt/Interop/Runtime30/CIException.h"

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Vt::Interop::Runtime30::CGuid;
using Vt::Interop::Runtime30::CIException;

namespace {

// A minimal exception that records its destruction and can be made to fail its Copy.
class CTestException : public CIException
{
public:
    explicit CTestException(std::string name, std::vector<std::string>* log)
        : m_name(std::move(name)), m_pLog(log)
    {
    }
    // The base constructor takes over other's chain, and the prime marks the copy: a copy of inner
    // is inner', a copy of that is inner''.
    CTestException(CTestException& other)
        : CIException(other), m_name(other.m_name + "'"), m_pLog(other.m_pLog),
          m_bFailCopy(other.m_bFailCopy)
    {
    }
    // Logged in the derived body, before the base destructor deletes the inner chain.
    ~CTestException() override { m_pLog->push_back(m_name); }

    const char* GetFullText() const override { return m_name.c_str(); }
    const char* GetMessage() const override { return m_name.c_str(); }
    const char* GetFunction() const override { return ""; }
    const char* GetFile() const override { return ""; }
    uint32_t GetLine() const override { return 0; }
    const char* GetTypeName() const override { return "Test"; }
    const CGuid* GetTypeId() const override { return &m_type; }
    bool IsOfType(const CGuid& type) const override { return type == m_type; }
    // Throws before allocating, so callers can check that nothing was replaced on failure.
    CIException* Copy() override
    {
        if (m_bFailCopy)
            throw std::bad_alloc();
        return new CTestException(*this);
    }

    // Expose the protected chain operations to the tests.
    void Attach(CIException& inner) { SetInnerException(inner); }
    CIException* Yield() { return YieldInnerException(); }

    std::string m_name;
    std::vector<std::string>* m_pLog;
    bool m_bFailCopy = false;
    CGuid m_type;
};

std::string Name(const CIException* e)
{
    return e == nullptr ? "<none>" : e->GetMessage();
}

TEST(CIException, TakingOverConstructorMovesTheChain)
{
    std::vector<std::string> log;
    CTestException inner("inner", &log);
    CTestException a("a", &log);
    a.Attach(inner); // a owns inner'
    ASSERT_EQ(Name(a.GetInnerException()), "inner'");
    CTestException b(a);
    EXPECT_EQ(a.GetInnerException(), nullptr);
    EXPECT_EQ(Name(b.GetInnerException()), "inner'");
}

TEST(CIException, DeletingTheHeadDestroysTheChainOnce)
{
    std::vector<std::string> log;
    {
        CTestException c("c", &log);
        CTestException b("b", &log);
        b.Attach(c); // b -> c'
        CTestException a("a", &log);
        a.Attach(b); // a -> b' -> c'  (b lost its chain to b')
        EXPECT_EQ(b.GetInnerException(), nullptr);
        EXPECT_EQ(Name(a.GetInnerException()->GetInnerException()), "c'");
        // Attaching deleted nothing, since a and b had no inner exception yet; from here only the
        // destructions at scope exit are counted.
        log.clear();
    }
    // a, b, c and the copies b', c' each go exactly once.
    std::vector<std::string> sorted = log;
    // Sorted because a logs itself before its base deletes b' and c', followed by the locals b and
    // c.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "b'", "c", "c'"}));
}

TEST(CIException, SetInnerTwiceKeepsOnlyTheSecond)
{
    std::vector<std::string> log;
    CTestException first("first", &log);
    CTestException second("second", &log);
    CTestException head("head", &log);
    head.Attach(first);
    head.Attach(second);
    EXPECT_EQ(Name(head.GetInnerException()), "second'");
    // Attaching second copies it first and then deletes first'; the locals are still alive, so
    // first' is the only entry.
    EXPECT_EQ(log, (std::vector<std::string>{"first'"}));
}

TEST(CIException, SetInnerWithItsOwnInnerIsSafe)
{
    std::vector<std::string> log;
    CTestException inner("inner", &log);
    CTestException head("head", &log);
    head.Attach(inner);
    // inner' is copied to inner'' before SetInnerException deletes it, so the argument is not used
    // after its deletion.
    head.Attach(*head.GetInnerException());
    EXPECT_EQ(Name(head.GetInnerException()), "inner''");
}

TEST(CIException, FailedCopyKeepsTheOldInner)
{
    std::vector<std::string> log;
    CTestException inner("inner", &log);
    CTestException broken("broken", &log);
    broken.m_bFailCopy = true;
    CTestException head("head", &log);
    head.Attach(inner);
    // The copy throws before the old inner exception is deleted, so inner' stays in place.
    EXPECT_THROW(head.Attach(broken), std::bad_alloc);
    EXPECT_EQ(Name(head.GetInnerException()), "inner'");

    CIException* target = new CTestException("old", &log);
    EXPECT_THROW(broken.CopyToHeap(&target), std::bad_alloc);
    EXPECT_EQ(Name(target), "old");
    delete target;
}

TEST(CIException, CopyToHeap)
{
    std::vector<std::string> log;
    CTestException inner("inner", &log);
    CTestException e("e", &log);
    e.Attach(inner);
    // A null target returns before Copy, so e keeps its chain.
    e.CopyToHeap(nullptr);
    EXPECT_NE(e.GetInnerException(), nullptr);

    CIException* target = new CTestException("old", &log);
    e.CopyToHeap(&target);
    // old is deleted only after the copy succeeded, so it is the latest entry in the log.
    EXPECT_EQ(log.back(), "old");
    EXPECT_EQ(Name(target), "e'");
    EXPECT_EQ(Name(target->GetInnerException()), "inner'");
    // The copy e' took over e's chain, leaving e with none.
    EXPECT_EQ(e.GetInnerException(), nullptr);
    delete target;
}

TEST(CIException, YieldHandsOverOwnership)
{
    std::vector<std::string> log;
    CTestException inner("inner", &log);
    CTestException e("e", &log);
    e.Attach(inner);
    // The caller now owns inner' and must delete it.
    CIException* yielded = e.Yield();
    EXPECT_EQ(e.GetInnerException(), nullptr);
    EXPECT_EQ(Name(yielded), "inner'");
    delete yielded;
}

} // namespace
