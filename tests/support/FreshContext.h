#pragma once
// Every test case runs in a context of its own (platform/Context.h), made before the case's
// fixture and destroyed after it, so a case never sees the state that the one before it left.
// What every context of a test program must hold (the Qt back end of the user interface, say)
// is set up by a routine given here, before the first case starts.

#include <functional>

namespace orvek::test {

void OnEveryContext(std::function<void()> setUp);

} // namespace orvek::test
