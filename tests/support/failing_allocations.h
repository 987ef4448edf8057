// failing_allocations.h - the program's allocation functions made to fail one allocation on
// demand, and counted. A test program that links failing_allocations.cpp replaces the global
// operator new and delete with these (the libraries it loads reach them too, where a shared
// library takes them from the program; a Windows DLL has its own). Only for programs of their
// own: every allocation of the process goes through them.
#pragma once

namespace vektest::allocations {

// Arms the hook: the n-th allocation from now fails (1: the next), and the hook disarms.
void FailAt(int n);
// Disarms the hook; what Fired says stays.
void Disarm();
// Whether the failure armed by the last FailAt has happened.
bool Fired();
// Allocations made and blocks released since the program started.
long Made();
long Released();

} // namespace vektest::allocations
