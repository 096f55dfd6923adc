#pragma once

namespace tavimo {

// Marks along the way from process start to the first picture, for the start-up benchmark. With
// TAVIMO_STARTUP_TRACE naming a file, each mark appends "<wall clock ns> <what>" to it (the wall
// clock, so that a script can compare with the moment it started the process); without it a mark
// costs one branch.
void startupMark(const char* what);

} // namespace tavimo
