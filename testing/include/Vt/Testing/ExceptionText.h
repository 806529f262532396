#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/Interop/Runtime30/CIException.h"

namespace Vt::Testing {

// What a thrown CIException chain said, head first.
struct SThrown
{
    bool thrown = false;
    std::string fullText;
    std::string typeName;
    std::vector<std::string> messages; // head, inner, inner's inner, ...
    std::vector<std::string> functions;
    std::vector<std::string> files;
};

// Runs f and records the CIException it throws, if any. Other exceptions pass through.
inline SThrown CatchChain(const std::function<void()>& f)
{
    SThrown result;
    try {
        f();
    } catch (Interop::Runtime30::CIException& e) {
        result.thrown = true;
        result.fullText = e.GetFullText();
        result.typeName = e.GetTypeName();
        for (const Interop::Runtime30::CIException* p = &e; p != nullptr;
             p = p->GetInnerException()) {
            result.messages.emplace_back(p->GetMessage());
            result.functions.emplace_back(p->GetFunction());
            result.files.emplace_back(p->GetFile());
        }
    }
    return result;
}

// The messages of the chain that f throws, head first; empty when f does not throw.
inline std::vector<std::string> ThrownMessages(const std::function<void()>& f)
{
    return CatchChain(f).messages;
}

} // namespace Vt::Testing
