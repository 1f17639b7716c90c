#pragma once
// An asymmetric memory barrier: a cheap side, run often by many threads, that orders only
// the compiler, and a heavy side, run rarely, that makes every running thread of the
// process pass a full barrier before it returns. A store and a later load on the cheap side
// are then never seen out of order by a heavy side's thread, as if both had full barriers.
// Without the kernel's help (Available false) the cheap side must use a full barrier.

namespace Quarn::ProcessBarrier {

// Whether the heavy side can order the other threads; decided once.
bool Available();
// The cheap side: orders the compiler only. Sound only while Available.
inline void Light() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
// The heavy side: a full barrier on every running thread of the process (nothing when not
// Available).
void Heavy();

}  // namespace Quarn::ProcessBarrier
