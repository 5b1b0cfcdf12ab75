#pragma once

namespace tavrin {

// Set by every Desktop::endProgram that returns (the scripted seam), so that End() through any
// path leaves programEnded() true.
void markProgramEnded();

} // namespace tavrin
