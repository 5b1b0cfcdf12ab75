#pragma once

// The deadline of the suite's waits for an event (a window exposed, a paint, a file written by
// another process): long enough that only a hang reaches it, on a loaded machine and under the
// sanitizers alike. A wait ends as soon as its event comes, so it costs nothing when all is well.
inline constexpr int kDeadlineMs = 60000;
